// Raw ENet datagrams built from enet/protocol.h, for the tests and benches that play a forger.
#pragma once

#include <enet/enet.h>
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <vector>

// A CONNECT as enet_host_connect sends it (ENet's defaults, 5 channels): the sender's own peer id, the
// session bits it asks for (0xFF: the slot's own, as a fresh client asks) and its connect id, stamped
// with the sent time given.
inline std::vector<uint8_t> enet_connect_datagram(uint16_t peer_id, uint8_t outgoing_session, uint32_t connect_id,
                                                  uint32_t sent_ms) {
  ENetProtocolHeader header;
  header.peerID = htons(ENET_PROTOCOL_MAXIMUM_PEER_ID | ENET_PROTOCOL_HEADER_FLAG_SENT_TIME);
  header.sentTime = htons(static_cast<uint16_t>(sent_ms));
  ENetProtocolConnect connect;
  memset(&connect, 0, sizeof connect);
  connect.header.command = ENET_PROTOCOL_COMMAND_CONNECT | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
  connect.header.channelID = 0xFF;
  connect.header.reliableSequenceNumber = htons(1);
  connect.outgoingPeerID = htons(peer_id);
  connect.incomingSessionID = 0xFF;
  connect.outgoingSessionID = outgoing_session;
  connect.mtu = htonl(ENET_HOST_DEFAULT_MTU);
  connect.windowSize = htonl(ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE);
  connect.channelCount = htonl(5);
  connect.packetThrottleInterval = htonl(ENET_PEER_PACKET_THROTTLE_INTERVAL);
  connect.packetThrottleAcceleration = htonl(ENET_PEER_PACKET_THROTTLE_ACCELERATION);
  connect.packetThrottleDeceleration = htonl(ENET_PEER_PACKET_THROTTLE_DECELERATION);
  connect.connectID = connect_id;  // compared as it comes, never turned around
  std::vector<uint8_t> bytes(sizeof header + sizeof connect);
  memcpy(bytes.data(), &header, sizeof header);
  memcpy(bytes.data() + sizeof header, &connect, sizeof connect);
  return bytes;
}
