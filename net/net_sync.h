// The host's side of a joined lord's orders.
#pragma once

struct PacketBox;

// Applies one "ASGN" of the joined lord on the host's map: a new marching
// army from the lord's own castle or standing army. Anything else is ignored.
void apply_assignment(int lord, PacketBox *box);
