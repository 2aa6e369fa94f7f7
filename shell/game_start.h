// Starting a network game on this machine once the War Room has arranged it.
#pragma once

// The hosted game's terrain level (2 or 3) and castle count in all (10 to
// 29), drawn from rand in that order: the level first.
void game_start_host_draws(int *level, int *castles);
// Draws the level and the castles and sets the hosted game up with them.
void game_start_host();
