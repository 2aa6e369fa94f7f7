/*
 * Puts castles and armies straight into a Map's lists for tests, setting each field by hand; a
 * castle also turns its cell into a castle cell that points back at it.
 */
#include "test_world.h"

Castle *test_put_castle(Map *map, int x, int y, int owner, int troops, int levy) {
  Castle *c = castle_new(&map->castles);
  c->x = x;
  c->y = y;
  c->owner = owner;
  c->troops = troops;
  c->levy = levy;
  map->cells[y][x].terrain = TERRAIN_CASTLE;
  map->cells[y][x].castle = c;
  return c;
}

Army *test_put_army(Map *map, int x, int y, int owner, int troops, int stationed, int dest_x,
                    int dest_y) {
  Army *a = army_new(&map->armies);
  a->x = x;
  a->y = y;
  a->dest_x = dest_x;
  a->dest_y = dest_y;
  a->owner = owner;
  a->troops = troops;
  a->stationed = stationed;
  return a;
}
