// The host's side of a joined lord's orders.
#pragma once

struct PacketBox;

// The most armies the host's list takes from joined lords' orders: a joined
// machine keeps no more, and every order adds one, even of no troops.
constexpr int NET_HOST_ARMY_LIMIT = 10000;

// Applies one "ASGN" of the joined lord on the host's map: a new marching
// army from the lord's own castle or standing army. Anything else, and any
// order once the army list is full, is ignored.
void apply_assignment(int lord, PacketBox *box);
