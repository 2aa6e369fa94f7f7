// The resolution of a turn: marches one cell per army per pass, battles where
// armies meet other owners, then joins, merges and the castles' levy.
#pragma once

#include "world/map.h"

struct BITMAP;

// Plays out one turn on current_map (local game or host).
void resolve_turn();

// One march pass over the armies as the list stands at its start; true when
// no army visited ended its count with moves left (the passes are over).
bool resolve_march_pass(Map *map);
// The standing armies at the end of a turn: into the castle of their cell, or
// merged into the newest standing army there.
void resolve_standing_armies(Map *map);
// Every castle's troops grow by its levy.
void resolve_levy(Map *map);

// A new frame holding the map and, when text is not null, a top line in
// colour on 0; null when there is no screen updater.
BITMAP *resolve_frame_begin(const char *text, int colour);
// Presents the frame begun with resolve_frame_begin.
void resolve_frame_show();
