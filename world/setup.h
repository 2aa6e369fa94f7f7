// The set-up of a local game: lords, names, castles, level and the map.
#pragma once

#include <cstdint>

// Castles of the running local game in all, the lords' home castles included.
extern int32_t castle_count;

// Asks the questions, then shows maps until one is accepted into current_map.
void setup_local_game();
