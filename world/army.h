// Armies and castles: the two lists that hang off the map, the army
// identifier counter, and the questions the rules ask about one cell.
#pragma once

#include <cstdint>

struct BITMAP;

constexpr int GLYPH_ARMY_LEFT = 94;
constexpr int GLYPH_ARMY_RIGHT = 95;

struct Army {
  int32_t id;  // never 0
  int32_t x;
  int32_t y;
  int32_t dest_x;
  int32_t dest_y;
  int32_t owner;
  int32_t troops;
  int32_t stationed;  // -1 stands, 0 marches
  int32_t moves_left;
  Army *next;  // toward older armies
};

struct Castle {
  int32_t x;
  int32_t y;
  int32_t owner;  // 0 the neutral lord
  int32_t levy;
  int32_t troops;
  Castle *next;
};

// Rises across every game of one run; 0 is never handed out.
extern int32_t next_army_id;

// A new army at the head of the list, null without memory.
Army *army_new(Army **list);
// The node that followed the removed army; null when it was last or not listed.
Army *army_remove(Army **list, Army *army);
void army_list_free(Army **list);
// True when the list holds limit armies or more; walks no further.
bool army_list_holds(const Army *list, int limit);
// A new castle at the head of the list, null without memory.
Castle *castle_new(Castle **list);
void castle_remove(Castle **list, Castle *castle);
void castle_list_free(Castle **list);

// The owner of the first army at the cell; -1 when none.
int army_owner_at(Army *list, int x, int y);
// The first standing army at the cell; null when none.
Army *army_find_stationed(Army *list, int x, int y);
// The owner of the first army at the cell that is not owner's; -1 when none.
int army_enemy_owner_at(Army *list, int x, int y, int owner);
// The troops of every army at the cell that is not owner's.
int army_enemy_troops_at(Army *list, int x, int y, int owner);

// True when that very node, still holding that identifier, is in the list:
// a loop that waits between steps checks its army before touching it again.
bool army_is_listed(Army *list, const Army *army, int32_t id);

// Lists up to ten marching armies of the cell, three to a line.
void draw_marching_armies(Army *list, int x, int y, BITMAP *bitmap, int left, int top);
