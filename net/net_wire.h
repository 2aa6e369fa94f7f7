// Small helpers shared by the in-game senders and handlers of this module:
// the send path of one message and a few questions asked of a parsed box.
#pragma once

#include <cstdint>

struct PacketBox;

// Packs the box, sends it reliably to server_peer on the channel and frees
// it; without a connection or memory the box is only freed.
void net_send_box(PacketBox *box, int channel);
// True when the box's tag is exactly these four bytes.
bool net_box_is(const PacketBox *box, const char *tag);
// The integer fields not yet taken from the box.
int net_box_ints_left(const PacketBox *box);
// True when the number is a row of the lords table.
inline bool net_lord_valid(int32_t lord) { return lord >= 0 && lord <= 4; }
