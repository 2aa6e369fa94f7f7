/*
 * Keeps armies and castles in singly linked lists. Each new node is pushed at the head, so a list
 * runs from newest to oldest and the cell queries, which stop at their first match, find the
 * newest army there. Removal unlinks the node and deletes it. Army identifiers come from one
 * global counter that is never reset here.
 */
#include "world/army.h"

#include <allegro.h>

#include <new>

#include "shell/game_state.h"

int32_t next_army_id = 0;

constexpr int MARCHING_LIST_MAX = 10;
constexpr int MARCHING_PER_LINE = 3;
constexpr int MARCHING_ENTRY_WIDTH = 80;
constexpr int MARCHING_LINE_HEIGHT = 8;

// The next identifier: wraps like a 32-bit counter and skips 0.
static int32_t army_next_id() {
  // Adding in unsigned avoids signed overflow: 2147483647 wraps to -2147483648, and a wrap from -1
  // lands on 0, which becomes 1.
  uint32_t next = static_cast<uint32_t>(next_army_id) + 1u;
  next_army_id = static_cast<int32_t>(next);
  if (next_army_id == 0) next_army_id = 1;
  return next_army_id;
}

Army *army_new(Army **list) {
  Army *army = new (std::nothrow) Army();
  if (!army) return nullptr;
  army->id = army_next_id();
  army->x = -1;
  army->y = -1;
  army->dest_x = -1;
  army->dest_y = -1;
  army->owner = -1;
  army->troops = 0;
  army->stationed = FLAG_SET;
  army->moves_left = 0;
  army->next = *list;
  *list = army;
  return army;
}

Army *army_remove(Army **list, Army *army) {
  // Walking the links rather than the nodes lets the head and inner nodes be unlinked the same
  // way.
  Army **link = list;
  while (*link && *link != army) link = &(*link)->next;
  if (!*link) return nullptr;
  // The successor is read before the delete. A null result means either "was last" or "not
  // listed".
  Army *following = army->next;
  *link = following;
  delete army;
  return following;
}

void army_list_free(Army **list) {
  Army *army = *list;
  while (army) {
    Army *following = army->next;
    delete army;
    army = following;
  }
  *list = nullptr;
}

bool army_list_holds(const Army *list, int limit) {
  int n = 0;
  // Counting stops at limit, so a long list is never walked to its end; a limit of 0 gives true
  // even for an empty list.
  for (; list && n < limit; list = list->next) n++;
  return n >= limit;
}

Castle *castle_new(Castle **list) {
  Castle *castle = new (std::nothrow) Castle();
  if (!castle) return nullptr;
  castle->x = -1;
  castle->y = -1;
  castle->owner = -1;
  castle->levy = 0;
  castle->troops = 0;
  castle->next = *list;
  *list = castle;
  return castle;
}

void castle_remove(Castle **list, Castle *castle) {
  Castle **link = list;
  while (*link && *link != castle) link = &(*link)->next;
  if (!*link) return;
  *link = castle->next;
  delete castle;
}

void castle_list_free(Castle **list) {
  Castle *castle = *list;
  while (castle) {
    Castle *following = castle->next;
    delete castle;
    castle = following;
  }
  *list = nullptr;
}

int army_owner_at(Army *list, int x, int y) {
  for (Army *a = list; a; a = a->next) {
    if (a->x == x && a->y == y) return a->owner;
  }
  return -1;
}

Army *army_find_stationed(Army *list, int x, int y) {
  for (Army *a = list; a; a = a->next) {
    if (a->x == x && a->y == y && a->stationed != 0) return a;
  }
  return nullptr;
}

int army_enemy_owner_at(Army *list, int x, int y, int owner) {
  for (Army *a = list; a; a = a->next) {
    if (a->x == x && a->y == y && a->owner != owner) return a->owner;
  }
  return -1;
}

int army_enemy_troops_at(Army *list, int x, int y, int owner) {
  int troops = 0;
  for (Army *a = list; a; a = a->next) {
    if (a->x == x && a->y == y && a->owner != owner) troops += a->troops;
  }
  return troops;
}

bool army_is_listed(Army *list, const Army *army, int32_t id) {
  for (Army *a = list; a; a = a->next) {
    // A node whose memory went to a newer army carries another identifier, so it reads as gone.
    if (a == army) return a->id == id;
  }
  return false;
}

void draw_marching_armies(Army *list, int x, int y, BITMAP *bitmap, int left, int top) {
  int entry = 0;
  for (Army *a = list; a && entry < MARCHING_LIST_MAX; a = a->next) {
    // Standing armies (any nonzero stationed) take no slot. Entry 4, for example, sits at left +
    // 80, top + 8.
    if (a->stationed != 0 || a->x != x || a->y != y) continue;
    int ex = left + MARCHING_ENTRY_WIDTH * (entry % MARCHING_PER_LINE);
    int ey = top + MARCHING_LINE_HEIGHT * (entry / MARCHING_PER_LINE);
    // "^_" are the two army glyphs (94, 95), coloured by owner.
    textprintf_ex(bitmap, game_font, ex, ey, LORD_COLOUR_BASE + a->owner, 0, "^_%d", a->troops);
    entry++;
  }
}
