// The set-up of a local game: lords, names, castles, level and the map.
#pragma once

void setup_local_game();
