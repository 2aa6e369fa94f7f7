// Battles: rounds of random blows scaled by the terrain, the losses taken
// from the defender's armies and castle, and the capture of a castle.
#pragma once

#include "world/map.h"

struct BITMAP;

// Scales of the attacker's blows and the defender's counter-blows on the terrain.
void battle_multipliers(int terrain, int attacker, int defender, float *attack, float *defend);
// The whole part of k times the multiplier.
int battle_blow(int k, float multiplier);
// Draws the battle's name line, troop line and picture (0 to 2) for the cell.
void battle_draw_lines(BITMAP *frame, int cell_x, int cell_y, int attacker, int defender,
                       int attacker_troops, int defender_troops, int picture);
// Draws "... IS VICTORIOUS" or "... REPELLS INVADERS" at the foot of the map.
void battle_draw_outcome(BITMAP *frame, int attacker, int defender, bool victorious);

// Fights the army against the defender on its cell; 1 when the army still
// stands, 0 when it was beaten (the caller removes it from the list).
int fight_battle(Army *army, int defender);
// Takes the losses from the owner's standing, then marching armies on the
// cell, then from its castle there; what is left over is dropped.
void map_apply_losses(Map *map, int x, int y, int owner, int losses);
