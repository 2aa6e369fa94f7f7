// What one address may take of the server: its connections, its rates of new connections and names,
// the slots of its unfinished handshakes, and the lines logged about it.
//
// Only completed connections count: a connect is one datagram, its source may be forged, and
// counting it would hand a forger the victim's own share. An unfinished handshake gets as long as
// ENet gives it, for slow and lossy links; only a connect that finds every slot taken makes the
// oldest unfinished handshake give up its slot, so that forged connects can shorten a handshake's
// time but never fill the server. Once an address has used what its completed connections may, its
// further connects are not answered at all (a handshake costs far more than a look at a datagram),
// and ENet's own retries of a live machine get in when there is room again; a forger cannot bring an
// address there.
#include "server/lobby_server.h"

#include <cstddef>
#include <cstring>
#include <string>

static const char *const ADDRESS_EVENT_LINES[ADDRESS_EVENTS] = {
    "connection refused: its address has as many connections as it may",
    "connection refused: its address is over its rate of new connections",
    "name refused: its address is over its rate of new names",
    "connect let go: every slot was taken and its handshake was the oldest unfinished one",
    "connect not answered: its peer id would turn off the session check",
    "connection let go: its handshake's round trip was longer than its handshake",
};

static const char *const ADDRESS_EVENT_COUNTS[ADDRESS_EVENTS] = {
    "connections over its count refused",
    "connections over its rate refused",
    "names over its rate refused",
    "connects without a handshake let go",
    "connects with peer id 4095 or above not answered",
    "connections with a round trip longer than their handshake let go",
};

// The address as dotted text.
static std::string address_text(uint32_t ip) {
  ENetAddress address;
  address.host = ip;
  address.port = 0;
  char text[64] = "?";
  enet_address_get_host_ip(&address, text, sizeof text);
  return text;
}

// "12 connections over its rate refused, ..." for the counts that are not 0, or "".
static std::string held_counts(const uint32_t held[ADDRESS_EVENTS]) {
  std::string text;
  for (int event = 0; event < ADDRESS_EVENTS; event++)
    if (held[event])
      text += (text.empty() ? "" : ", ") + std::to_string(held[event]) + " " + ADDRESS_EVENT_COUNTS[event];
  return text;
}

// The record of the address, made with full rates when it has none.
static AddressRecord &address_record(LobbyServer &server, uint32_t ip, uint32_t now_ms) {
  auto found = server.addresses.find(ip);
  if (found != server.addresses.end()) return found->second;
  AddressRecord &record = server.addresses[ip];
  record.connects = rate_bucket(server.address_burst, server.address_per_second, now_ms);
  record.names = rate_bucket(server.address_burst, server.address_per_second, now_ms);
  return record;
}

// True when the address has completed connections: a player's.
static bool address_has_connections(const LobbyServer &server, uint32_t ip) {
  auto found = server.addresses.find(ip);
  return found != server.addresses.end() && found->second.connections > 0;
}

// Takes one line from the budget of the addresses of its kind, with connections or without; false when
// it is spent.
static bool address_line_allowed(LobbyServer &server, uint32_t ip, uint32_t now_ms) {
  RateBucket &lines = address_has_connections(server, ip) ? server.player_lines : server.address_lines;
  // Full at its first use, when the server's clock is known.
  if (lines.capacity == 0) lines = rate_bucket(ADDRESS_LINES_BURST, ADDRESS_LINES_PER_SECOND, now_ms);
  return rate_take(lines, now_ms, 1);
}

void address_log(LobbyServer &server, uint32_t ip, uint32_t now_ms, AddressEvent event) {
  auto found = server.address_logs.find(ip);
  if (found != server.address_logs.end()) {
    // Within the second of its last line: counted, and written with the others by the sweep.
    found->second.held[event]++;
    return;
  }
  size_t most = ADDRESS_LOGS_MAX + (address_has_connections(server, ip) ? LOBBY_MAX_PEERS : 0);
  if (server.address_logs.size() >= most || !address_line_allowed(server, ip, now_ms)) {
    server.address_lines_unlogged[event]++;
    return;
  }
  server.address_logs[ip].logged_ms = now_ms;
  log_event("%s: %s", address_text(ip).c_str(), ADDRESS_EVENT_LINES[event]);
}

// Why the address may have no new connection now, or ADDRESS_EVENTS when it may; takes nothing.
static AddressEvent address_refusal(LobbyServer &server, uint32_t ip, uint32_t now_ms) {
  auto found = server.addresses.find(ip);
  if (found == server.addresses.end()) return ADDRESS_EVENTS;
  if (found->second.connections >= server.connections_per_address) return ADDRESS_OVER_CONNECTIONS;
  RateBucket connects = found->second.connects;
  if (!rate_take(connects, now_ms, 1)) return ADDRESS_CONNECT_OVER_RATE;
  return ADDRESS_EVENTS;
}

bool address_connection_allowed(LobbyServer &server, ENetPeer *peer, uint32_t now_ms) {
  uint32_t ip = peer->address.host;
  AddressRecord &record = address_record(server, ip, now_ms);
  // Connects that came together all reach this point: the ones past what the address may have go.
  AddressEvent refused = address_refusal(server, ip, now_ms);
  if (refused == ADDRESS_EVENTS) {
    rate_take(record.connects, now_ms, 1);
    record.connections++;
    return true;
  }
  address_log(server, ip, now_ms, refused);
  peer->data = nullptr;
  enet_peer_disconnect_now(peer, 0);
  return false;
}

void address_connection_gone(LobbyServer &server, uint32_t ip) {
  auto found = server.addresses.find(ip);
  if (found != server.addresses.end() && found->second.connections > 0) found->second.connections--;
}

bool address_name_allowed(LobbyServer &server, uint32_t ip, uint32_t now_ms) {
  if (rate_take(address_record(server, ip, now_ms).names, now_ms, 1)) return true;
  address_log(server, ip, now_ms, ADDRESS_NAME_OVER_RATE);
  return false;
}

// Where the first command of a datagram of at least 2 bytes starts: the sent time follows the peer id
// only when its flag says so, and the server uses no checksum.
static size_t datagram_command_at(const uint8_t *bytes) {
  return (bytes[0] << 8) & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME ? 4 : 2;
}

bool address_datagram_is_connect(const uint8_t *bytes, size_t length) {
  if (length < 2) return false;
  uint16_t peer_id = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  size_t command = datagram_command_at(bytes);
  if (peer_id & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) return false;  // ENet drops these itself
  peer_id &= ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
  return peer_id == ENET_PROTOCOL_MAXIMUM_PEER_ID && length > command &&
         (bytes[command] & ENET_PROTOCOL_COMMAND_MASK) == ENET_PROTOCOL_COMMAND_CONNECT;
}

// The offset of the CONNECT command in a datagram that asks to start a handshake, when it holds the
// whole command, else 0.
static size_t address_connect_at(const uint8_t *bytes, size_t length) {
  size_t command = datagram_command_at(bytes);
  // ENet drops a command cut short itself.
  return length - command >= sizeof(ENetProtocolConnect) ? command : 0;
}

// The CONNECT's outgoing peer id: what the server's peer will send to, and whether it checks sessions.
static uint16_t connect_peer_id(const uint8_t *connect) {
  const uint8_t *id = connect + offsetof(ENetProtocolConnect, outgoingPeerID);
  return static_cast<uint16_t>(id[0] << 8 | id[1]);
}

// The CONNECT's connect id, as ENet keeps it: in the byte order it came in.
static uint32_t connect_id_of(const uint8_t *connect) {
  uint32_t id;
  memcpy(&id, connect + offsetof(ENetProtocolConnect, connectID), sizeof id);
  return id;
}

// True when the record is of the handshake now in the peer's slot, not of an earlier one there.
static bool handshake_is(const HandshakeSeen &seen, const ENetPeer *peer) {
  return seen.pending && seen.connect_id == peer->connectID && seen.ip == peer->address.host &&
         seen.port == peer->address.port;
}

// The record of the handshake in the slot when a look has seen it, else null.
static const HandshakeSeen *handshake_seen(const LobbyServer &server, size_t slot, const ENetPeer *peer) {
  if (slot >= server.handshakes.size() || !handshake_is(server.handshakes[slot], peer)) return nullptr;
  return &server.handshakes[slot];
}

// Makes room for the connect that came from the host's received address when every slot is taken: the
// oldest unfinished handshake is let go and told so. Nothing when a slot is free, when there is no
// unfinished handshake, or when the connect is a repeat of one in a slot (ENet ignores those).
static void address_make_room(LobbyServer &server, ENetHost *host, uint32_t connect_id, uint32_t now_ms) {
  const ENetAddress &from = host->receivedAddress;
  ENetPeer *oldest = nullptr;
  uint32_t oldest_rank = 0;
  for (size_t slot = 0; slot < host->peerCount; slot++) {
    ENetPeer *peer = &host->peers[slot];
    if (peer->state == ENET_PEER_STATE_DISCONNECTED) return;
    // The same test as ENet's own for a repeat, which it answers with nothing.
    if (peer->state != ENET_PEER_STATE_CONNECTING && peer->address.host == from.host &&
        peer->address.port == from.port && peer->connectID == connect_id)
      return;
    if (peer->state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT) continue;
    // Seen by a look: older the longer ago; not yet seen: newer than any.
    const HandshakeSeen *seen = handshake_seen(server, slot, peer);
    uint32_t rank = seen ? now_ms - seen->since_ms + 1 : 0;
    if (!oldest || rank > oldest_rank) {
      oldest = peer;
      oldest_rank = rank;
    }
  }
  if (!oldest) return;
  address_log(server, oldest->address.host, now_ms, ADDRESS_HALF_OPEN);
  // One unsequenced DISCONNECT, so that a client that took the answer for a connection hears at once.
  // Safe here: ENet calls the intercept between two datagrams with no peer in hand, the flush inside
  // never touches the received datagram (there is no compressor), and the reset takes the peer out of
  // the dispatch queue; the CONNECT then takes the slot freed.
  enet_peer_disconnect_now(oldest, 0);
}

// The server whose addresses the intercept looks up: ENet's callback has no other way to it.
static LobbyServer *watched_server = nullptr;

// ENet's look at every datagram before it handles it: 1 drops a connect that no real client sends, or
// from an address that may have no new connection now; a connect let through may first make room.
static int address_intercept(ENetHost *host, ENetEvent *) {
  if (!watched_server || !address_datagram_is_connect(host->receivedData, host->receivedDataLength)) return 0;
  LobbyServer &server = *watched_server;
  uint32_t ip = host->receivedAddress.host;
  uint32_t now_ms = enet_time_get();  // the clock the handlers' rates were last read on
  size_t at = address_connect_at(host->receivedData, host->receivedDataLength);
  const uint8_t *connect = at ? host->receivedData + at : nullptr;
  // A real client sends its own slot, always below 4095; from 4095 on, ENet's peer would never check
  // the session of what comes to it, and would send with those bits set in its header.
  if (connect && connect_peer_id(connect) >= ENET_PROTOCOL_MAXIMUM_PEER_ID) {
    address_log(server, ip, now_ms, ADDRESS_NO_SESSION_CHECK);
    return 1;
  }
  AddressEvent refused = address_refusal(server, ip, now_ms);
  if (refused != ADDRESS_EVENTS) {
    address_log(server, ip, now_ms, refused);
    return 1;
  }
  if (connect) address_make_room(server, host, connect_id_of(connect), now_ms);
  return 0;
}

void address_watch(LobbyServer *server) {
  watched_server = server;
  if (!server || !server->host) return;
  server->host->intercept = address_intercept;
  // Every handshake begins after this, the first look.
  server->handshakes_checked_ms = enet_time_get();
}

void address_handshakes_check(LobbyServer &server, uint32_t now_ms) {
  if (!server.host || now_ms - server.handshakes_checked_ms < HANDSHAKE_CHECK_MS) return;
  uint32_t last_look_ms = server.handshakes_checked_ms;
  server.handshakes_checked_ms = now_ms;
  server.handshakes.resize(server.host->peerCount);
  for (size_t slot = 0; slot < server.host->peerCount; slot++) {
    ENetPeer *peer = &server.host->peers[slot];
    HandshakeSeen &seen = server.handshakes[slot];
    if (peer->state == ENET_PEER_STATE_DISCONNECTED) seen.pending = false;
    // A completed handshake keeps its record until its connect event has read it.
    if (peer->state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT || handshake_is(seen, peer)) continue;
    seen = HandshakeSeen{true, peer->connectID, peer->address.host, peer->address.port, now_ms, last_look_ms};
  }
}

bool address_round_trip_plausible(LobbyServer &server, ENetPeer *peer, uint32_t now_ms) {
  if (!server.host) return true;
  // The handshake began after the look before the one that first saw it, or after the last look
  // when none saw it; ENet's round trip is the time from its answer's sending to the acknowledgement.
  const HandshakeSeen *seen = handshake_seen(server, static_cast<size_t>(peer - server.host->peers), peer);
  uint32_t existed_ms = now_ms - (seen ? seen->began_after_ms : server.handshakes_checked_ms);
  if (peer->roundTripTime <= uint64_t{existed_ms} + HANDSHAKE_ROUND_TRIP_SLACK_MS) return true;
  address_log(server, peer->address.host, now_ms, ADDRESS_ROUND_TRIP);
  enet_peer_disconnect_now(peer, 0);
  return false;
}

// True when the bucket has refilled to its capacity by now.
static bool bucket_full(RateBucket bucket, uint32_t now_ms) {
  rate_take(bucket, now_ms, 0);  // refills the copy
  return bucket.tokens >= bucket.capacity;
}

void address_sweep(LobbyServer &server, uint32_t now_ms) {
  for (auto it = server.address_logs.begin(); it != server.address_logs.end();) {
    AddressLog &log = it->second;
    if (now_ms - log.logged_ms < ADDRESS_LOG_INTERVAL_MS) {
      ++it;
      continue;
    }
    std::string counts = held_counts(log.held);
    if (counts.empty()) {
      it = server.address_logs.erase(it);
      continue;
    }
    if (address_line_allowed(server, it->first, now_ms)) {
      log_event("%s, in the last %u ms: %s", address_text(it->first).c_str(), now_ms - log.logged_ms, counts.c_str());
    } else {
      for (int event = 0; event < ADDRESS_EVENTS; event++) server.address_lines_unlogged[event] += log.held[event];
    }
    log = AddressLog{};
    log.logged_ms = now_ms;
    ++it;
  }
  // Once a second whatever the budget, so that a flood from many addresses shows its size as it goes.
  std::string others = held_counts(server.address_lines_unlogged);
  if (!others.empty() && now_ms - server.others_logged_ms >= ADDRESS_LOG_INTERVAL_MS) {
    log_event("other addresses, lines held back: %s", others.c_str());
    for (uint32_t &count : server.address_lines_unlogged) count = 0;
    server.others_logged_ms = now_ms;
  }
  for (auto it = server.addresses.begin(); it != server.addresses.end();) {
    const AddressRecord &record = it->second;
    if (record.connections == 0 && bucket_full(record.connects, now_ms) && bucket_full(record.names, now_ms))
      it = server.addresses.erase(it);
    else
      ++it;
  }
}
