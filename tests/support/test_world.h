// Building blocks for tests on the map's lists.
#pragma once

#include "world/map.h"

// A castle on the cell, which becomes a castle cell.
Castle *test_put_castle(Map *map, int x, int y, int owner, int troops, int levy);
// An army on the cell with the given destination (-1, -1: none given yet).
Army *test_put_army(Map *map, int x, int y, int owner, int troops, int stationed, int dest_x,
                    int dest_y);
