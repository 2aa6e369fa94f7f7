// A joined machine's view of the host's resolution of a turn.
#pragma once

struct BITMAP;

// Waits for the host to start resolving, then shows its marches and battles
// until the next turn starts; exits with status 1 on Esc before anything came.
void watch_turn();
// Draws one replay frame for the battle state the host has sent.
void watch_draw_replay(BITMAP *frame);
