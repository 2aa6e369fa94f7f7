#include "world/resolve.h"

#include <allegro.h>

#include <cstdlib>

#include "net/frame_pump.h"
#include "net/net_send.h"
#include "shell/game_state.h"
#include "shell/screen_updater.h"
#include "world/battle.h"
#include "world/path.h"

constexpr int TURN_TEXT_COLOUR = 15;
constexpr int MARCH_SOUND_VOLUME = 255;
constexpr int MARCH_SOUND_PAN = 128;
constexpr int MARCH_SOUND_FREQUENCY = 1000;

BITMAP *resolve_frame_begin(const char *text, int colour) {
  if (!screen_updater) return nullptr;
  BITMAP *frame = screen_updater_begin(screen_updater);
  if (!frame) return nullptr;
  map_draw(current_map, frame, MAP_ORIGIN_X, MAP_ORIGIN_Y);
  if (text) textprintf_ex(frame, game_font, 8, 0, colour, 0, "%s", text);
  return frame;
}

void resolve_frame_show() {
  if (screen_updater) screen_updater_show(screen_updater);
}

// Host: shows the waiting screen until every lord is done or Esc is held.
static void resolve_wait_for_lords() {
  if (key[KEY_ESC] || lords_pending <= 0) return;
  do {
    resolve_frame_begin("WAITING FOR OTHERS TO FINISH", TURN_TEXT_COLOUR);
    resolve_frame_show();
    frame_pump();
  } while (!key[KEY_ESC] && lords_pending > 0);
}

// The pause before each army's turn; time spent since the last reset counts.
static void resolve_march_wait() {
  while (tick_counter.load() <= MARCH_STEP_TICKS - 1) frame_pump();
  tick_counter.store(0);
}

// One step toward the destination, or standing when no step is found.
static void resolve_step(Map *map, Army *army) {
  MapCell *next = nullptr;
  if (map_on_map(army->x, army->y) && map_on_map(army->dest_x, army->dest_y)) {
    next = path_find_first_step(army->owner, &map->cells[army->y][army->x],
                                &map->cells[army->dest_y][army->dest_x]);
  }
  if (!next) {
    army->stationed = FLAG_SET;
    army->moves_left = 0;
    return;
  }
  army->x = next->x;
  army->y = next->y;
  if (army->x == army->dest_x && army->y == army->dest_y) army->stationed = FLAG_SET;
  if (net_mode == NET_MODE_HOST) send_army(army);
}

// An army met at the start of a pass: the node and the id it had then.
struct PassEntry {
  Army *army;
  int32_t id;
};

static int army_count(const Army *list) {
  int n = 0;
  for (; list; list = list->next) n++;
  return n;
}

// Visits one army; false when it left the list (beaten, or taken away while waiting).
static bool resolve_visit(Map *map, Army *army, int32_t id, bool *last_pass) {
  if (army->stationed != 0 || army->moves_left <= 0) return true;
  resolve_step(map, army);
  if (map_on_map(army->x, army->y)) {
    int enemy = map_enemy_owner_at(map, army->x, army->y, army->owner);
    if (enemy != -1) {
      int stands = fight_battle(army, enemy);
      if (!army_is_listed(map->armies, army, id)) return false;
      if (!stands) {
        army_remove(&map->armies, army);
        return false;
      }
    }
  }
  army->moves_left -= 1;
  if (army->moves_left > 0) *last_pass = false;
  return true;
}

bool resolve_march_pass(Map *map) {
  bool last_pass = true;
  int count = army_count(map->armies);
  if (count == 0) return true;
  // The armies are taken as the pass finds them; a late order's new army
  // waits for the next pass, and one removed meanwhile is passed over.
  PassEntry *entries = static_cast<PassEntry *>(malloc(sizeof(PassEntry) * count));
  if (!entries) return true;
  int i = 0;
  for (Army *a = map->armies; a && i < count; a = a->next) entries[i++] = PassEntry{a, a->id};
  for (i = 0; i < count; i++) {
    Army *army = entries[i].army;
    if (!army_is_listed(map->armies, army, entries[i].id)) continue;
    resolve_march_wait();
    if (!army_is_listed(map->armies, army, entries[i].id)) continue;
    if (!resolve_visit(map, army, entries[i].id, &last_pass)) continue;
    resolve_frame_begin("MOVING ARMIES...", TURN_TEXT_COLOUR);
    resolve_frame_show();
  }
  free(entries);
  return last_pass;
}

void resolve_standing_armies(Map *map) {
  bool host = net_mode == NET_MODE_HOST;
  Army *a = map->armies;
  while (a) {
    if (a->stationed == 0 || !map_on_map(a->x, a->y)) {
      a = a->next;
      continue;
    }
    Castle *castle = map->cells[a->y][a->x].castle;
    if (castle) {
      castle->troops += a->troops;
      if (host) send_army_removed(a);
      a = army_remove(&map->armies, a);
      continue;
    }
    Army *b = a->next;
    while (b) {
      if (b->stationed == 0 || b->x != a->x || b->y != a->y) {
        b = b->next;
        continue;
      }
      a->troops += b->troops;
      if (host) send_army_removed(b);
      b = army_remove(&map->armies, b);
    }
    a = a->next;
  }
}

void resolve_levy(Map *map) {
  for (Castle *c = map->castles; c; c = c->next) c->troops += c->levy;
}

static void march_sound_stop() {
  if (sound_move) stop_sample(sound_move);
}

void resolve_turn() {
  Map *map = current_map;
  if (!map) return;
  bool host = net_mode == NET_MODE_HOST;
  if (host) resolve_wait_for_lords();
  resolve_frame_begin("HIT SPACE TO SEE ARMIES MARCH", TURN_TEXT_COLOUR);
  resolve_frame_show();
  wait_key_or_timeout();
  if (host) send_watch();
  for (Army *a = map->armies; a; a = a->next) a->moves_left = ARMY_MOVES_PER_TURN;
  if (sound_move) {
    play_sample(sound_move, MARCH_SOUND_VOLUME, MARCH_SOUND_PAN, MARCH_SOUND_FREQUENCY, 1);
  }
  for (;;) {
    if (connection_lost) {
      march_sound_stop();
      return;
    }
    if (resolve_march_pass(map)) break;
  }
  march_sound_stop();
  resolve_standing_armies(map);
  resolve_levy(map);
}
