#include "world/battle.h"

#include <allegro.h>

#include <cstdlib>
#include <cstring>

#include "net/frame_pump.h"
#include "net/net_send.h"
#include "net/net_sync.h"
#include "shell/game_state.h"
#include "world/resolve.h"

constexpr int BATTLE_TEXT_COLOUR = 3;
constexpr int BATTLE_NAME_X = 24;
constexpr int BATTLE_NAME_Y = 160;
constexpr int BATTLE_TROOPS_X = 8;
constexpr int BATTLE_TROOPS_Y = 168;
constexpr int BATTLE_PICTURES = 3;
constexpr int ROUND_SOUND_VOLUME = 140;
constexpr int CAPTURE_SOUND_VOLUME = 50;
constexpr int PAN_CENTRE = 128;
constexpr int PAN_FULL = 255;
constexpr int SOUND_FREQUENCY = 1000;

// The neutral lord fights harder in attack and weaker in defence.
constexpr double NEUTRAL_ADJUSTMENT = 0.3;

void battle_multipliers(int terrain, int attacker, int defender, float *attack, float *defend) {
  float a = 1.0f;
  float d = 1.0f;
  if (terrain == TERRAIN_GRASS) a = 1.1f;
  else if (terrain == TERRAIN_WOODS) d = 1.1f;
  else if (terrain == TERRAIN_CASTLE) a = 0.9f;
  if (attacker == NEUTRAL_LORD) a = static_cast<float>(static_cast<double>(a) + NEUTRAL_ADJUSTMENT);
  if (defender == NEUTRAL_LORD) d = static_cast<float>(static_cast<double>(d) - NEUTRAL_ADJUSTMENT);
  *attack = a;
  *defend = d;
}

int battle_blow(int k, float multiplier) {
  return static_cast<int>(static_cast<double>(k) * static_cast<double>(multiplier));
}

// A lord's name, or an empty text for a number outside the table.
static const char *lord_name(int lord) {
  if (lord < 0 || lord > MAX_LORDS) return "";
  return lords[lord].name;
}

void battle_draw_lines(BITMAP *frame, int cell_x, int cell_y, int attacker, int defender,
                       int attacker_troops, int defender_troops, int picture) {
  if (!frame) return;
  const char *attacker_name = lord_name(attacker);
  int defender_x = 96 + 8 * static_cast<int>(strlen(attacker_name));
  textprintf_ex(frame, game_font, BATTLE_NAME_X, BATTLE_NAME_Y, LORD_COLOUR_BASE + attacker, 0,
                "%s ATTACKS ", attacker_name);
  textprintf_ex(frame, game_font, defender_x, BATTLE_NAME_Y, LORD_COLOUR_BASE + defender, 0, "%s",
                lord_name(defender));
  textprintf_ex(frame, game_font, BATTLE_TROOPS_X, BATTLE_TROOPS_Y, BATTLE_TEXT_COLOUR, 0,
                "        %d              %d", attacker_troops, defender_troops);
  if (picture < 0 || picture >= BATTLE_PICTURES || !attack_images[picture]) return;
  draw_sprite(frame, attack_images[picture], CELL_WIDTH * cell_x + 6, CELL_HEIGHT * cell_y + 7);
}

void battle_draw_outcome(BITMAP *frame, int attacker, int defender, bool victorious) {
  if (!frame) return;
  if (victorious) {
    textprintf_ex(frame, game_font, BATTLE_NAME_X, BATTLE_NAME_Y, LORD_COLOUR_BASE + attacker, 0,
                  "%s IS VICTORIOUS", lord_name(attacker));
  } else {
    textprintf_ex(frame, game_font, BATTLE_NAME_X, BATTLE_NAME_Y, LORD_COLOUR_BASE + defender, 0,
                  "%s REPELLS INVADERS", lord_name(defender));
  }
}

// Takes every army of the owner on the cell in one stationed state, in list
// order, until the losses are used up; returns the losses left.
static int take_losses_from_armies(Map *map, int x, int y, int owner, bool standing, int losses) {
  Army *a = map->armies;
  while (a) {
    bool match = a->x == x && a->y == y && a->owner == owner && ((a->stationed != 0) == standing);
    if (!match) {
      a = a->next;
      continue;
    }
    if (a->troops > losses) {
      a->troops -= losses;
      return 0;
    }
    losses -= a->troops;
    if (net_mode == NET_MODE_HOST) send_army_removed(a);
    a = army_remove(&map->armies, a);
    if (losses == 0) return 0;
  }
  return losses;
}

void map_apply_losses(Map *map, int x, int y, int owner, int losses) {
  if (!map || losses < 0) return;
  losses = take_losses_from_armies(map, x, y, owner, true, losses);
  if (losses == 0) return;
  losses = take_losses_from_armies(map, x, y, owner, false, losses);
  if (losses == 0) return;
  if (!map_on_map(x, y)) return;
  Castle *castle = map->cells[y][x].castle;
  if (!castle || castle->owner != owner) return;
  castle->troops = castle->troops > losses ? castle->troops - losses : 0;
}

// The battle's attacker as it was when the battle began.
struct Attacker {
  Army *army;
  int32_t id;
  int x, y, owner;
};

// Still the same army in the list: a network handler run during a wait may
// have removed it.
static bool attacker_present(const Attacker &att) {
  return current_map && army_is_listed(current_map->armies, att.army, att.id);
}

static void battle_show(const Attacker &att, const char *top, int defender, int a, int d,
                        int picture) {
  BITMAP *frame = resolve_frame_begin(top, BATTLE_TEXT_COLOUR);
  battle_draw_lines(frame, att.x, att.y, att.owner, defender, a, d, picture);
  resolve_frame_show();
}

static void battle_round_wait() {
  while (tick_counter.load() <= BATTLE_ROUND_TICKS - 1) frame_pump();
}

// The attacker's troops as the army holds them now.
static int attacker_troops(const Attacker &att) {
  return att.army->troops < 0 ? 0 : att.army->troops;
}

// Fights rounds until one side has no troops left; false when the attacker
// vanished from the list meanwhile. a and d hold the troops after the last round.
static bool battle_rounds(const Attacker &att, int defender, float attack, float defend, int *a,
                          int *d) {
  bool host = net_mode == NET_MODE_HOST;
  int pan = 0;
  do {
    // The army's own count, never a copy kept across a wait: the handlers
    // run while the battle waits.
    *a = attacker_troops(att);
    int k = 1 + rand() % (*a / 10 + 5);
    int blow = battle_blow(k, attack);
    battle_round_wait();
    if (!attacker_present(att)) return false;
    *a = attacker_troops(att);
    *d -= blow;
    tick_counter.store(0);
    if (*d <= 0) {
      *d = 0;
    } else {
      int counter = battle_blow(1 + rand() % (*d / 4 + 5), defend);
      *a = *a - counter < 0 ? 0 : *a - counter;
      att.army->troops = *a;
    }
    if (*d != 0 && *a != 0) {
      pan = PAN_FULL - pan;
      if (sound_poof) play_sample(sound_poof, ROUND_SOUND_VOLUME, pan, SOUND_FREQUENCY, 0);
    }
    battle_show(att, nullptr, defender, *a, *d, *a % BATTLE_PICTURES);
    if (host) send_fight(att.army, defender, *d);
  } while (*d > 0 && *a > 0);
  return true;
}

// The defence is wiped out on a castle cell: the castle goes to the attacker.
static void battle_capture(const Attacker &att) {
  Castle *castle = current_map->cells[att.y][att.x].castle;
  // An attacker that cleared its own castle of intruders keeps its garrison.
  if (!castle || castle->owner == att.owner) return;
  if (sound_ahahaa) play_sample(sound_ahahaa, CAPTURE_SOUND_VOLUME, PAN_CENTRE, SOUND_FREQUENCY, 0);
  castle->troops = 0;
  castle->owner = att.owner;
  if (net_mode == NET_MODE_HOST) send_castles(castle);
}

// The battle of the army on its cell, from the first screen to the outcome;
// fight_battle's result.
static int battle_fight(Army *army, int defender) {
  bool host = net_mode == NET_MODE_HOST;
  Attacker att = {army, army->id, army->x, army->y, army->owner};
  int d0 = map_enemy_strength_at(current_map, att.x, att.y, att.owner);
  int d = d0;
  int a = army->troops < 0 ? 0 : army->troops;
  float attack = 1.0f;
  float defend = 1.0f;
  battle_multipliers(current_map->cells[att.y][att.x].terrain, att.owner, defender, &attack,
                     &defend);
  if (host) send_fight(army, defender, d);
  battle_show(att, "HIT SPACE TO SEE OUTCOME", defender, a, d, 0);
  wait_key_or_timeout();
  bool present = attacker_present(att) && battle_rounds(att, defender, attack, defend, &a, &d);
  if (d0 > d) map_apply_losses(current_map, att.x, att.y, defender, d0 - d);
  if (present && d == 0) battle_capture(att);
  if (host) send_fight_over(d);
  if (present) {
    BITMAP *frame = resolve_frame_begin("HIT SPACE TO CONTINUE", BATTLE_TEXT_COLOUR);
    battle_draw_outcome(frame, att.owner, defender, a != 0);
    resolve_frame_show();
    wait_key_or_timeout();
  }
  if (host) send_watch();
  // The caller looks the army up again before it touches it.
  if (!attacker_present(att)) return 1;
  if (a == 0 && host) send_army_removed(army);
  return a != 0 ? 1 : 0;
}

int fight_battle(Army *army, int defender) {
  if (!army || !current_map || !map_on_map(army->x, army->y)) return 1;
  // Orders handled during the battle's waits leave its cell alone.
  host_orders_battle(army->x, army->y);
  int stands = battle_fight(army, defender);
  host_orders_battle_over();
  return stands;
}
