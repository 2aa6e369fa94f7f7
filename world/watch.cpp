/*
 * Shows a joined machine the host's resolution of a turn. watch_turn draws a waiting screen each
 * frame until watching or move_received is set, then watch_replay draws the map and the text for
 * the current fight_view phase each frame until watching clears, Esc is held or the connection is
 * lost. frame_pump runs between frames, before these flags are tested again.
 */
#include "world/watch.h"

#include <allegro.h>

#include <cstdlib>
#include <cstring>

#include "net/frame_pump.h"
#include "net/net_poll.h"
#include "shell/game_state.h"
#include "shell/screen_updater.h"
#include "world/map.h"

constexpr int WATCH_TEXT_COLOUR = 15;
constexpr int WATCH_TROOPS_COLOUR = 3;
constexpr int WATCH_SOUND_VOLUME = 255;
constexpr int WATCH_SOUND_PAN = 128;
constexpr int WATCH_SOUND_FREQUENCY = 1000;
constexpr int BATTLE_LINE_X = 24;
constexpr int BATTLE_LINE_Y = 160;
constexpr int BATTLE_TROOPS_Y = 168;

static bool watch_lord_valid(int lord) { return lord >= 0 && lord <= MAX_LORDS; }

// A cleared frame holding the map.
static BITMAP *watch_frame_begin() {
  BITMAP *frame = screen_updater_begin(screen_updater);
  map_draw(current_map, frame, MAP_ORIGIN_X, MAP_ORIGIN_Y);
  return frame;
}

static void watch_draw_fight(BITMAP *frame, const FightView &f) {
  if (watch_lord_valid(f.attacker)) {
    const char *name = lords[f.attacker].name;
    textprintf_ex(frame, game_font, BATTLE_LINE_X, BATTLE_LINE_Y, f.attacker + LORD_COLOUR_BASE, 0,
                  "%s ATTACKS ", name);
    if (watch_lord_valid(f.defender)) {
      // The defender's name follows "NAME ATTACKS " at 8 pixels a letter: 24, plus 8 per letter of
      // the name, plus 72 for " ATTACKS ". A 3-letter name puts the defender at 120.
      int x = 96 + 8 * static_cast<int>(strlen(name));
      textprintf_ex(frame, game_font, x, BATTLE_LINE_Y, f.defender + LORD_COLOUR_BASE, 0, "%s",
                    lords[f.defender].name);
    }
  }
  textprintf_ex(frame, game_font, 8, BATTLE_TROOPS_Y, WATCH_TROOPS_COLOUR, 0,
                "        %d              %d", f.attacker_troops, f.defender_troops);
  // Values from the host: only a picture that exists, on a cell of the map.
  int picture = f.attacker_troops % 3;
  // A negative troop count leaves a negative remainder (-4 % 3 is -1), so nothing is drawn. 7
  // troops pick picture 1.
  if (picture < 0 || !map_on_map(f.x, f.y) || !attack_images[picture]) return;
  draw_sprite(frame, attack_images[picture], CELL_WIDTH * f.x + 6, CELL_HEIGHT * f.y + 7);
}

static void watch_draw_outcome(BITMAP *frame, const FightView &f) {
  // Any defender troops left means the defence held. Only zero names the attacker as the winner.
  if (f.defender_troops != 0) {
    if (!watch_lord_valid(f.defender)) return;
    textprintf_ex(frame, game_font, BATTLE_LINE_X, BATTLE_LINE_Y, f.defender + LORD_COLOUR_BASE, 0,
                  "%s REPELLS INVADERS", lords[f.defender].name);
  } else {
    if (!watch_lord_valid(f.attacker)) return;
    textprintf_ex(frame, game_font, BATTLE_LINE_X, BATTLE_LINE_Y, f.attacker + LORD_COLOUR_BASE, 0,
                  "%s IS VICTORIOUS", lords[f.attacker].name);
  }
}

void watch_draw_replay(BITMAP *frame) {
  if (!frame) return;
  if (fight_view.phase == FIGHT_PHASE_MARCHING) {
    textprintf_ex(frame, game_font, 8, 0, WATCH_TEXT_COLOUR, 0, "MOVING ARMIES...");
  } else if (fight_view.phase == FIGHT_PHASE_FIGHTING) {
    watch_draw_fight(frame, fight_view);
  } else if (fight_view.phase == FIGHT_PHASE_OVER) {
    watch_draw_outcome(frame, fight_view);
  }
}

// True when the host's resolution has begun, or the next turn already came.
static bool watch_host_started() { return watching || move_received; }

static void watch_replay() {
  fight_view.phase = FIGHT_PHASE_MARCHING;
  if (sound_move) {
    play_sample(sound_move, WATCH_SOUND_VOLUME, WATCH_SOUND_PAN, WATCH_SOUND_FREQUENCY, 1);
  }
  // With Esc held, or with only move_received set, the loop is skipped, but the sample still
  // starts and is stopped at once.
  if (!key[KEY_ESC] && watching) {
    for (;;) {
      watch_draw_replay(watch_frame_begin());
      screen_updater_show(screen_updater);
      frame_pump();
      if (connection_lost || key[KEY_ESC] || !watching) break;
    }
  }
  if (sound_move) stop_sample(sound_move);
}

void watch_turn() {
  // Esc before the host has started anything ends the program with status 1. Once it has started,
  // Esc only cuts the wait and the replay short.
  if (key[KEY_ESC] && !watch_host_started()) exit(1);
  if (!key[KEY_ESC] && !watch_host_started()) {
    for (;;) {
      BITMAP *frame = watch_frame_begin();
      textprintf_ex(frame, game_font, 8, 0, WATCH_TEXT_COLOUR, 0, "WAITING FOR OTHERS TO FINISH");
      screen_updater_show(screen_updater);
      frame_pump();
      // A lost connection returns before the replay, so the march sound never starts.
      if (connection_lost) return;
      if (key[KEY_ESC]) {
        if (!watch_host_started()) exit(1);
        break;
      }
      if (watch_host_started()) break;
    }
  }
  watch_replay();
}
