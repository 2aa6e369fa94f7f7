#include "shell/game_start.h"

#include <cstdlib>

#include "net/net_game.h"

void game_start_host_draws(int *level, int *castles) {
  // Two statements: the level's number must be drawn before the castles'.
  *level = rand() % 2 + 2;
  *castles = rand() % 20 + 10;
}

void game_start_host() {
  int level = 0;
  int castles = 0;
  game_start_host_draws(&level, &castles);
  host_network_game(castles, level);
}
