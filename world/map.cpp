/*
 * Builds and draws the battlefield. map_create allocates a zeroed map and sets three terrain
 * colours. Depending on the level, it then fills the map with grass, a rock ridge, crossing rows
 * and woods, all drawn from rand(). map_place_castles turns chosen grass or woods cells into
 * castle cells, each pointing at a new castle in the map's list. map_draw paints terrain, castles
 * and visible armies, and map_destroy frees both lists. The two enemy queries read a cell's castle
 * and the army list to say who holds the cell and with how many troops.
 */
#include "world/map.h"

#include <allegro.h>

#include <cstdlib>
#include <new>

#include "shell/game_state.h"

constexpr int COLOUR_GRASS = 1;
constexpr int COLOUR_WOODS = 3;
constexpr int COLOUR_ROCKS = 2;

constexpr int RIDGE_START_COLUMN = 11;
constexpr int RIDGE_START_SPREAD = 4;
constexpr int RIDGE_MIN_COLUMN = 5;
constexpr int RIDGE_MAX_COLUMN = 13;
constexpr int RIDGE_WIDE_PERCENT = 90;
constexpr int PASS_COUNT = 3;

constexpr int HOME_CORNER_SIZE = 7;
constexpr int HOME_CORNER_OFFSET = 12;

// One draw of the generator, reduced to 0..m-1.
static int draw_mod(int m) { return rand() % m; }

static void map_fill_grass(Map *map) {
  for (int row = 0; row < MAP_SIZE; row++) {
    for (int col = 0; col < MAP_SIZE; col++) {
      MapCell *cell = &map->cells[row][col];
      cell->terrain = TERRAIN_GRASS;
      cell->castle = nullptr;
      cell->x = col;
      cell->y = row;
    }
  }
}

// A ridge of rocks from the top row to the bottom, one or two cells wide.
static void map_make_ridge(Map *map) {
  // The ridge starts in column 8 to 11, and each row drifts at most one column, redrawn until it
  // lies in 5 to 13. So the optional second cell at next + 1 reaches column 14 at most and stays
  // on the map.
  int c = RIDGE_START_COLUMN - draw_mod(RIDGE_START_SPREAD);
  for (int row = 0; row < MAP_SIZE; row++) {
    int next = c + draw_mod(3) - 1;
    while (next < RIDGE_MIN_COLUMN || next > RIDGE_MAX_COLUMN) next = c + draw_mod(3) - 1;
    map->cells[row][next].terrain = TERRAIN_ROCKS;
    if (draw_mod(100) < RIDGE_WIDE_PERCENT) map->cells[row][next + 1].terrain = TERRAIN_ROCKS;
    c = next;
  }
}

// Whole rows turned back to grass, so that the ridge can be crossed.
static void map_make_passes(Map *map) {
  for (int i = 0; i < PASS_COUNT; i++) {
    // Rows are drawn independently, so two passes may share a row. A pass clears the ridge and
    // anything else on its row, and woods are added only afterwards.
    int row = draw_mod(MAP_SIZE);
    for (int col = 0; col < MAP_SIZE; col++) map->cells[row][col].terrain = TERRAIN_GRASS;
  }
}

static void map_grass_to_woods(Map *map, int row, int col) {
  // Off-map neighbours of a forest centre are ignored, and only grass changes, so rocks and
  // earlier woods stay as they are.
  if (!map_on_map(col, row)) return;
  MapCell *cell = &map->cells[row][col];
  if (cell->terrain == TERRAIN_GRASS) cell->terrain = TERRAIN_WOODS;
}

static void map_make_woods(Map *map, int level) {
  bool forests = level == LEVEL_HILLS_AND_FORESTS;
  // Forests give 25 to 49 centres, each a plus of up to five cells. Any other level gives 50 to 99
  // single cells, some possibly drawn twice.
  int count = forests ? 25 + draw_mod(25) : 50 + draw_mod(50);
  for (int i = 0; i < count; i++) {
    int row = draw_mod(MAP_SIZE);
    int col = draw_mod(MAP_SIZE);
    map_grass_to_woods(map, row, col);
    if (!forests) continue;
    map_grass_to_woods(map, row + 1, col);
    map_grass_to_woods(map, row, col + 1);
    map_grass_to_woods(map, row - 1, col);
    map_grass_to_woods(map, row, col - 1);
  }
}

Map *map_create(int level) {
  // Value-initialised, so for LEVEL_UNFILLED every cell is left zero with a null castle.
  Map *map = new (std::nothrow) Map();
  if (!map) return nullptr;
  map->terrain_colour[TERRAIN_GRASS] = COLOUR_GRASS;
  map->terrain_colour[TERRAIN_WOODS] = COLOUR_WOODS;
  map->terrain_colour[TERRAIN_ROCKS] = COLOUR_ROCKS;
  map->castles = nullptr;
  map->armies = nullptr;
  if (level == LEVEL_UNFILLED) return map;
  map_fill_grass(map);
  if (level == LEVEL_NO_TERRAIN) return map;
  map_make_ridge(map);
  map_make_passes(map);
  map_make_woods(map, level);
  return map;
}

// Picks a free grass or woods cell for a castle of owner o.
static MapCell *map_choose_castle_cell(Map *map, int owner) {
  // Owners 1 to 4 draw 0..6 on each axis, shifted by 12 into a corner. Owner 1 keeps the top left,
  // 2 the bottom right (12..18 on both axes), 3 the bottom left and 4 the top right. Neutral
  // castles range over the whole map. A castle cell is no longer grass or woods, so no cell is
  // picked twice.
  int range = owner > 0 ? HOME_CORNER_SIZE : MAP_SIZE;
  for (;;) {
    int col = draw_mod(range);
    int row = draw_mod(range);
    if (owner == 2 || owner == 4) col += HOME_CORNER_OFFSET;
    if (owner == 2 || owner == 3) row += HOME_CORNER_OFFSET;
    MapCell *cell = &map->cells[row][col];
    if (cell->terrain == TERRAIN_GRASS || cell->terrain == TERRAIN_WOODS) return cell;
  }
}

void map_place_castles(Map *map, int n, int k) {
  if (!map) return;
  // Home corners exist for four lords only.
  int owner = n < 0 ? 0 : (n > MAX_LORDS ? MAX_LORDS : n);
  // Each castle goes to the current owner, which counts down from n to 0 and then stays 0, so the
  // first n castles are home castles and the rest are neutral. A failed castle_new stops placement
  // and keeps the castles already placed.
  for (int i = 0; i < k; i++) {
    Castle *castle = castle_new(&map->castles);
    if (!castle) return;
    MapCell *cell = map_choose_castle_cell(map, owner);
    cell->terrain = TERRAIN_CASTLE;
    cell->castle = castle;
    castle->x = cell->x;
    castle->y = cell->y;
    castle->owner = owner;
    if (owner > 0) {
      // A home levy of 9 to 11 gives 74 to 86 troops (levy 10 gives 80). A neutral levy of 1 to 10
      // below gives 12 to 30.
      castle->levy = 9 + draw_mod(3);
      castle->troops = 6 * castle->levy + 20;
      owner--;
    } else {
      castle->levy = draw_mod(10) + 1;
      castle->troops = 2 * castle->levy + 10;
    }
  }
}

static void draw_glyph_pair(BITMAP *bitmap, int x, int y, int colour, int left, int right) {
  textprintf_ex(bitmap, game_font, x, y, colour, -1, "%c%c", left, right);
}

void map_draw(Map *map, BITMAP *bitmap, int x, int y) {
  if (!map || !bitmap) return;
  for (int row = 0; row < MAP_SIZE; row++) {
    for (int col = 0; col < MAP_SIZE; col++) {
      const MapCell *cell = &map->cells[row][col];
      // Castle cells are skipped here and drawn by the castle loop below. The terrain value itself
      // is the glyph code, and masking to 255 keeps the colour lookup inside the 256-entry table.
      if (cell->castle) continue;
      int terrain = cell->terrain & 255;
      draw_glyph_pair(bitmap, x + CELL_WIDTH * col, y + CELL_HEIGHT * row,
                      map->terrain_colour[terrain], terrain, terrain);
    }
  }
  for (Castle *c = map->castles; c; c = c->next) {
    draw_glyph_pair(bitmap, x + CELL_WIDTH * c->x, y + CELL_HEIGHT * c->y,
                    LORD_COLOUR_BASE + c->owner, GLYPH_CASTLE_LEFT, GLYPH_CASTLE_RIGHT);
  }
  for (Army *a = map->armies; a; a = a->next) {
    if (!map_on_map(a->x, a->y)) continue;
    // Armies are drawn only on grass, after the terrain, so armies in woods, on rocks or in
    // castles stay unseen on the map.
    if (map->cells[a->y][a->x].terrain != TERRAIN_GRASS) continue;
    draw_glyph_pair(bitmap, x + CELL_WIDTH * a->x, y + CELL_HEIGHT * a->y,
                    LORD_COLOUR_BASE + a->owner, GLYPH_ARMY_LEFT, GLYPH_ARMY_RIGHT);
  }
}

void map_destroy(Map *map) {
  if (!map) return;
  // Cells only point at castles, so freeing the two lists releases what the map holds before the
  // map itself.
  army_list_free(&map->armies);
  castle_list_free(&map->castles);
  delete map;
}

// The castle on the cell, or null (also for a cell off the map).
static Castle *map_castle_at(Map *map, int x, int y) {
  if (!map_on_map(x, y)) return nullptr;
  return map->cells[y][x].castle;
}

int map_enemy_owner_at(Map *map, int x, int y, int owner) {
  Castle *castle = map_castle_at(map, x, y);
  // A foreign castle answers first, even when foreign armies also stand on the cell.
  if (castle && castle->owner != owner) return castle->owner;
  return army_enemy_owner_at(map->armies, x, y, owner);
}

int map_enemy_strength_at(Map *map, int x, int y, int owner) {
  // The result is the foreign armies' troops plus a foreign castle's garrison; the owner's own
  // castle on the cell adds nothing.
  int strength = army_enemy_troops_at(map->armies, x, y, owner);
  Castle *castle = map_castle_at(map, x, y);
  if (castle && castle->owner != owner) strength += castle->troops;
  return strength;
}
