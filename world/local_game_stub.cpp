// Stand-ins until the local game lands: START GAME comes straight back.
#include "shell/game_state.h"

void setup_local_game() { net_mode = NET_MODE_LOCAL; }
int orders_phase() { return -1; }
void resolve_turn() {}
