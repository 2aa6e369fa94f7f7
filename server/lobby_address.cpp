// What one address may take of the server: its connections, its rates of new connections and names,
// the slots of its unfinished handshakes, and the lines logged about it.
//
// Only completed connections count: a connect is one datagram, its source may be forged, and
// counting it would hand a forger the victim's own share. A connect that does not complete its
// handshake soon is let go instead, so that such datagrams hold no slot for long. Once an address
// has used what its completed connections may, its further connects are not answered at all
// (a handshake costs far more than a look at a datagram), and ENet's own retries of a live machine
// get in when there is room again; a forger cannot bring an address there.
#include "server/lobby_server.h"

#include <string>

static const char *const ADDRESS_EVENT_LINES[ADDRESS_EVENTS] = {
    "connection refused: its address has as many connections as it may",
    "connection refused: its address is over its rate of new connections",
    "name refused: its address is over its rate of new names",
    "connect let go: its handshake was not completed in time",
};

static const char *const ADDRESS_EVENT_COUNTS[ADDRESS_EVENTS] = {
    "connections over its count refused",
    "connections over its rate refused",
    "names over its rate refused",
    "connects without a handshake let go",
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

// Takes one line from the budget of all addresses together; false when it is spent.
static bool address_line_allowed(LobbyServer &server, uint32_t now_ms) {
  // Full at its first use, when the server's clock is known.
  if (server.address_lines.capacity == 0)
    server.address_lines = rate_bucket(ADDRESS_LINES_BURST, ADDRESS_LINES_PER_SECOND, now_ms);
  return rate_take(server.address_lines, now_ms, 1);
}

void address_log(LobbyServer &server, uint32_t ip, uint32_t now_ms, AddressEvent event) {
  auto found = server.address_logs.find(ip);
  if (found == server.address_logs.end() && server.address_logs.size() >= ADDRESS_LOGS_MAX) {
    server.address_lines_unlogged[event]++;
    return;
  }
  if (found != server.address_logs.end()) {
    // Within the second of its last line: counted, and written with the others by the sweep.
    found->second.held[event]++;
    return;
  }
  if (!address_line_allowed(server, now_ms)) {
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

bool address_datagram_is_connect(const uint8_t *bytes, size_t length) {
  if (length < 2) return false;
  uint16_t peer_id = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  // The sent time follows the peer id only when its flag says so; the server uses no checksum.
  size_t command = peer_id & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME ? 4 : 2;
  if (peer_id & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) return false;  // ENet drops these itself
  peer_id &= ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
  return peer_id == ENET_PROTOCOL_MAXIMUM_PEER_ID && length > command &&
         (bytes[command] & ENET_PROTOCOL_COMMAND_MASK) == ENET_PROTOCOL_COMMAND_CONNECT;
}

// The server whose addresses the intercept looks up: ENet's callback has no other way to it.
static LobbyServer *watched_server = nullptr;

// ENet's look at every datagram before it handles it: 1 drops a connect from an address that may
// have no new connection now. Touches no peer: ENet is in the middle of its work.
static int address_intercept(ENetHost *host, ENetEvent *) {
  if (!watched_server || !address_datagram_is_connect(host->receivedData, host->receivedDataLength)) return 0;
  uint32_t ip = host->receivedAddress.host;
  uint32_t now_ms = enet_time_get();  // the clock the handlers' rates were last read on
  AddressEvent refused = address_refusal(*watched_server, ip, now_ms);
  if (refused == ADDRESS_EVENTS) return 0;
  address_log(*watched_server, ip, now_ms, refused);
  return 1;
}

void address_watch(LobbyServer *server) {
  watched_server = server;
  if (server && server->host) server->host->intercept = address_intercept;
}

void address_handshakes_check(LobbyServer &server, uint32_t now_ms) {
  if (!server.host || now_ms - server.handshakes_checked_ms < HANDSHAKE_CHECK_MS) return;
  server.handshakes_checked_ms = now_ms;
  server.handshakes.resize(server.host->peerCount);
  for (size_t slot = 0; slot < server.host->peerCount; slot++) {
    ENetPeer *peer = &server.host->peers[slot];
    HandshakeSeen &seen = server.handshakes[slot];
    if (peer->state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT) {
      seen.pending = false;
      continue;
    }
    // A slot may be let go and taken by another connect between two looks.
    if (!seen.pending || seen.connect_id != peer->connectID) {
      seen = HandshakeSeen{true, peer->connectID, now_ms};
      continue;
    }
    if (now_ms - seen.since_ms < HANDSHAKE_WAIT_MS) continue;
    seen.pending = false;
    address_log(server, peer->address.host, now_ms, ADDRESS_HALF_OPEN);
    // Nothing is sent: the source may be forged, and the answer would go to its victim.
    enet_peer_reset(peer);
  }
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
    if (address_line_allowed(server, now_ms)) {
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
