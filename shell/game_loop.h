// The title loop and the games it starts: all that main does between its
// start-up and its shut-down.
#pragma once

// A local game: the set-up, turns until a lord quits, then the tear-down.
void game_loop_local();
// The network game that the War Room's result arranged: 1 hosts it, 2 and
// above join it, anything below 1 starts nothing. A game that ended by a
// lost connection leaves one "LOST CONNECTION" frame.
void game_loop_network(int war_room_result);
// The title menu and what it starts, until EXIT is chosen.
void game_loop_run();
