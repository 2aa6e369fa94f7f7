// The path search: a best-first search over the cells of current_map that
// gives a marching army the next cell to step onto.
#pragma once

#include <cstdint>

#include "world/map.h"

constexpr int PATH_LIST_SIZE = 400;
constexpr int PATH_HEURISTIC_WEIGHT = 5;
constexpr int PATH_COST_WOODS = 2;
constexpr int PATH_COST_GRASS = 5;
constexpr int PATH_COST_OWN_CASTLE = 1;
constexpr int PATH_COST_OTHER_CASTLE = 50;

// One search at a time: the open list and the search's goal and owner.
extern MapCell *path_open_list[PATH_LIST_SIZE];
extern int32_t path_open_count;
extern int32_t path_owner;
extern int32_t path_goal_x;
extern int32_t path_goal_y;

// The cell after start on the path found to goal; null when start is goal
// or the goal cannot be reached.
MapCell *path_find_first_step(int owner, MapCell *start, MapCell *goal);
// One edge of the search; -1 when next is the goal, else 0.
int path_try_step(MapCell *from, MapCell *next);
// Marks the cell open and appends it to the open list.
void path_open_push(MapCell *cell);
// The open cell of smallest f (lowest slot on ties), closed and taken out; null when none.
MapCell *path_open_pop_best();
// Marks the cell expanded.
void path_close(MapCell *cell);
