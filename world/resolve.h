// The resolution of a turn: marches, battles and the end of the turn.
#pragma once

void resolve_turn();
