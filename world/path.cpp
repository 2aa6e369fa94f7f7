#include "world/path.h"

#include <cstdlib>

#include "shell/game_state.h"

MapCell *path_open_list[PATH_LIST_SIZE];
int32_t path_open_count = 0;
int32_t path_owner = 0;
int32_t path_goal_x = 0;
int32_t path_goal_y = 0;

void path_open_push(MapCell *cell) {
  // A cell is opened at most once per search, so 361 slots are the most used.
  if (path_open_count >= PATH_LIST_SIZE) return;
  cell->open = FLAG_SET;
  path_open_list[path_open_count++] = cell;
}

void path_close(MapCell *cell) { cell->closed = FLAG_SET; }

MapCell *path_open_pop_best() {
  if (path_open_count <= 0) return nullptr;
  int best = 0;
  for (int slot = 1; slot < path_open_count; slot++) {
    if (path_open_list[slot]->f < path_open_list[best]->f) best = slot;
  }
  MapCell *cell = path_open_list[best];
  cell->open = FLAG_CLEAR;
  path_close(cell);
  // The last entry takes the freed slot: this is what decides later ties.
  path_open_count--;
  path_open_list[best] = path_open_list[path_open_count];
  return cell;
}

// The price of entering the cell for the searching lord.
static int path_step_cost(const MapCell *next) {
  if (next->terrain == TERRAIN_WOODS) return PATH_COST_WOODS;
  if (next->terrain == TERRAIN_CASTLE) {
    if (next->castle && next->castle->owner == path_owner) return PATH_COST_OWN_CASTLE;
    return PATH_COST_OTHER_CASTLE;
  }
  return PATH_COST_GRASS;
}

int path_try_step(MapCell *from, MapCell *next) {
  if (next->terrain == TERRAIN_ROCKS || next->closed) return 0;
  int g = from->g + path_step_cost(next);
  if (!next->open) {
    next->g = g;
    next->h = PATH_HEURISTIC_WEIGHT * (abs(next->x - path_goal_x) + abs(next->y - path_goal_y));
    next->f = next->g + next->h;
    next->parent = from;
    path_open_push(next);
  } else if (g < next->g) {
    next->g = g;
    next->f = next->g + next->h;
    next->parent = from;
  }
  return (next->x == path_goal_x && next->y == path_goal_y) ? -1 : 0;
}

// Tries the neighbours up, down, left, right; true once one of them is the goal.
static bool path_expand(Map *map, MapCell *cell) {
  static const int dx[4] = {0, 0, -1, 1};
  static const int dy[4] = {-1, 1, 0, 0};
  for (int i = 0; i < 4; i++) {
    int nx = cell->x + dx[i];
    int ny = cell->y + dy[i];
    if (!map_on_map(nx, ny)) continue;
    if (path_try_step(cell, &map->cells[ny][nx])) return true;
  }
  return false;
}

MapCell *path_find_first_step(int owner, MapCell *start, MapCell *goal) {
  if (!start || !goal || start == goal) return nullptr;
  Map *map = current_map;
  if (!map) return nullptr;
  for (int row = 0; row < MAP_SIZE; row++) {
    for (int col = 0; col < MAP_SIZE; col++) {
      map->cells[row][col].open = FLAG_CLEAR;
      map->cells[row][col].closed = FLAG_CLEAR;
    }
  }
  path_open_count = 0;
  path_owner = owner;
  path_goal_x = goal->x;
  path_goal_y = goal->y;
  start->f = start->g = start->h = 0;
  start->parent = nullptr;
  path_open_push(start);
  for (;;) {
    MapCell *cell = path_open_pop_best();
    if (!cell) break;
    if (path_expand(map, cell)) break;
  }
  if (!goal->open) return nullptr;
  // Walk back from the goal; a cycle cannot form, but stay bounded all the same.
  MapCell *cell = goal;
  for (int steps = 0; steps < MAP_SIZE * MAP_SIZE && cell; steps++) {
    if (cell->parent == start) return cell;
    cell = cell->parent;
  }
  return nullptr;
}
