// The orders phase of one turn: every lord's orders.
#pragma once

// 0: the game goes on; -1: it ends.
int orders_phase();
