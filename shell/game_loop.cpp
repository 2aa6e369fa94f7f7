/*
 * Runs the title menu until EXIT, and the game each other choice starts. A game repeats
 * orders_phase, which returns 0 to go on, followed by resolve_turn on a local or hosting machine
 * or watch_turn on a joining one; game_end then tears it down. connection_lost ends a network loop
 * early, and because game_end leaves it set, it also brings up one LOST CONNECTION frame.
 */
#include "shell/game_loop.h"

#include <allegro.h>

#include "lobby/war_room.h"
#include "net/net_game.h"
#include "shell/game_start.h"
#include "shell/game_state.h"
#include "shell/screen_updater.h"
#include "shell/title_menu.h"
#include "world/orders_phase.h"
#include "world/resolve.h"
#include "world/setup.h"
#include "world/watch.h"

constexpr int LOST_CONNECTION_COLOUR = 15;

void game_loop_local() {
  connection_lost = FLAG_CLEAR;
  setup_local_game();
  while (orders_phase() == 0) resolve_turn();
  game_end();
}

void game_loop_network(int war_room_result) {
  if (war_room_result < 1) return;
  connection_lost = FLAG_CLEAR;
  // A lord marked out in an earlier game on this machine plays again.
  for (Lord &lord : lords) lord.quit = FLAG_CLEAR;
  if (war_room_result == 1) {
    game_start_host();
    while (!connection_lost && orders_phase() == 0) resolve_turn();
  } else {
    join_network_game();
    while (!connection_lost && orders_phase() == 0) watch_turn();
  }
  game_end();
  // A game that orders_phase ended returns here without drawing anything.
  if (!connection_lost) return;
  // Shown until the title menu presents its first frame.
  BITMAP *frame = screen_updater_begin(screen_updater);
  textprintf_ex(frame, game_font, 0, 0, LOST_CONNECTION_COLOUR, -1, "LOST CONNECTION");
  screen_updater_show(screen_updater);
}

void game_loop_run() {
  for (;;) {
    int choice = title_menu();
    if (choice == TITLE_EXIT) return;
    clear_bitmap(screen);
    game_palette_apply();
    if (choice == TITLE_START_GAME) game_loop_local();
    else if (choice == TITLE_WAR_ROOM) game_loop_network(war_room());
  }
}
