// The War Room lobby.
#pragma once

// -1 or 0: back to the title menu; 1: host the game; 2 or more: join it.
int war_room();
