// The host's side of a joined lord's orders: "ASGN", and when the host takes
// one (the turn's window, each lord's count, the cell of a battle).
#pragma once

#include <cstdint>

struct PacketBox;

// Orders still on their way when the host's Esc ended the wait for lords are
// taken for this long after the turn's first "WTCH", then none until "MOVE".
constexpr uint32_t LATE_ORDER_GRACE_MS = 2000;

// The clock of that grace in milliseconds: ENet's, unless a test sets its own.
extern uint32_t (*host_orders_clock)();

// Forgets an earlier game: no order is taken before the first "MOVE".
void host_orders_reset();
// "MOVE" went out: the turn's orders are taken, each lord's count starts at 0.
void host_orders_open();
// "WTCH" went out: the first one of a turn starts the grace, later ones change nothing.
void host_orders_watch();
// A battle is fought on the cell: no order takes troops from there meanwhile.
void host_orders_battle(int x, int y);
// The battle is over.
void host_orders_battle_over();

// Applies one "ASGN" of the joined lord on the host's map: a new marching
// army of at least one troop from the lord's own castle or standing army.
// Anything else is ignored, and so is every order the turn does not take
// from the lord now, one from a battle's cell, and one that would pass
// GAME_ARMY_LIMIT or the lord's LORD_ORDERS_PER_TURN.
void apply_assignment(int lord, PacketBox *box);
