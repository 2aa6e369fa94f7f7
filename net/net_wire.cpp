/*
 * Holds the send path that every in-game sender shares, and two questions asked of a parsed box.
 * net_send_box takes the box in every case, whether it sends it or not, so callers never free it
 * after the call.
 */
#include "net/net_wire.h"

#include <enet/enet.h>

#include <cstring>

#include "shell/game_state.h"
#include "shell/packetbox.h"

// net_lord_valid in the header has 4 written in as its top row, so this stops the build if
// MAX_LORDS changes.
static_assert(MAX_LORDS == 4, "net_lord_valid assumes four lords");

void net_send_box(PacketBox *box, int channel) {
  if (!box) return;
  packetbox_pack(box);
  if (box->data && server_peer) {
    ENetPacket *packet = enet_packet_create(box->data, static_cast<size_t>(box->length),
                                            ENET_PACKET_FLAG_RELIABLE);
    // A packet that the peer refused and nothing holds is still ours.
    if (packet && enet_peer_send(server_peer, static_cast<enet_uint8>(channel), packet) < 0 &&
        packet->referenceCount == 0) {
      enet_packet_destroy(packet);
    }
  }
  packetbox_free(box);
}

bool net_box_is(const PacketBox *box, const char *tag) {
  return box && memcmp(box->tag, tag, 4) == 0;
}

int net_box_ints_left(const PacketBox *box) {
  int n = 0;
  for (const PacketField *f = box ? box->fields : nullptr; f; f = f->next) {
    if (f->type == PACKET_FIELD_INT) n++;
  }
  return n;
}
