// The 19 by 19 battlefield: cells, terrain, the generator, castle
// placement, drawing, and the two questions the resolution asks of a cell.
#pragma once

#include <cstdint>

#include "world/army.h"

struct BITMAP;

constexpr int MAP_SIZE = 19;
constexpr int MAP_ORIGIN_X = 8;
constexpr int MAP_ORIGIN_Y = 8;
constexpr int CELL_WIDTH = 16;
constexpr int CELL_HEIGHT = 8;

constexpr int TERRAIN_GRASS = 123;
constexpr int TERRAIN_WOODS = 124;
constexpr int TERRAIN_ROCKS = 125;
constexpr int TERRAIN_CASTLE = 126;
constexpr int GLYPH_CASTLE_LEFT = 126;
constexpr int GLYPH_CASTLE_RIGHT = 127;

constexpr int LEVEL_UNFILLED = 0;
constexpr int LEVEL_NO_TERRAIN = 1;
constexpr int LEVEL_HILLS_SOME_TREES = 2;
constexpr int LEVEL_HILLS_AND_FORESTS = 3;

struct MapCell {
  int32_t terrain;
  Castle *castle;  // not owned
  int32_t x;
  int32_t y;
  int32_t open;
  int32_t closed;
  MapCell *parent;
  int32_t f;
  int32_t g;
  int32_t h;
};

struct Map {
  MapCell cells[MAP_SIZE][MAP_SIZE];  // [row y][column x]
  int32_t terrain_colour[256];
  Castle *castles;
  Army *armies;
};

// True when (x, y) lies on the map.
inline bool map_on_map(int x, int y) { return x >= 0 && x < MAP_SIZE && y >= 0 && y < MAP_SIZE; }

// A new map for the terrain level; null without memory.
Map *map_create(int level);
// Places k castles: a home castle for lords n down to 1, the rest neutral.
void map_place_castles(Map *map, int n, int k);
void map_draw(Map *map, BITMAP *bitmap, int x, int y);
void map_destroy(Map *map);
// Who holds the cell against owner: a foreign castle's owner first, then a foreign army's; -1.
int map_enemy_owner_at(Map *map, int x, int y, int owner);
// The troops that hold the cell against owner.
int map_enemy_strength_at(Map *map, int x, int y, int owner);
