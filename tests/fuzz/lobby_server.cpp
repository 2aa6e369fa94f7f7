// Fuzz target: the lobby server's handlers, in process, over any sequence
// of connects, packets and disconnects from four peers. ENet's sending and
// disconnecting calls are replaced here: a sent packet is held until the op
// ends and then released as an acknowledgement would release it.
//
// Input: ops. An op's first byte holds the peer in bits 0-1, the kind in
// bits 2-4 and an argument in bits 5-7. Kinds: 0 connect (argument 4 to 7:
// with 1 to 4 channels, else 5), 1 the peer disconnects (argument 0) or its
// game goes quiet and answers no ping (else), 2 time passes (the next byte
// times 50 ms), 3 to 6 a packet on channel argument % 5 with a one-byte
// length, 7 the same with a 16-bit length. After every op the server's
// loop runs its periodic work as lobby_main does: rosters, name probes and,
// when due, the sweep.
//
// Peers 0 to 2 share one address, peer 3 has another; the server allows two
// named users and one game per address.
//
// Checked: every text the server sends is valid UTF-8; a started game's
// messages pass unchanged, only between its host and its joined lords, on
// the right channels, in the order sent and only after the receiver's
// roster; the War Room lists only its own clients; the counts per address
// match the names and games there are and stay within their limits; once
// every sent packet is released no client has a backlog; nothing leaks.
#include <enet/enet.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "server/lobby_server.h"
#include "shell/packetbox.h"
#include "shell/text_valid.h"

namespace {

constexpr int PEERS = 4;
constexpr uint32_t OP_MS = 5;

struct FakePeer {
  ENetPeer peer;
  bool disconnect_due;  // the server asked for a disconnect: ENet reports it next
  bool quiet;           // its game no longer services the connection: pings go unanswered
  bool pinged;          // a ping waits for its acknowledgement
};

// A game message as a member sent it.
struct GameSend {
  uint64_t game;
  uint64_t sender;
  int lord;
  int channel;
  std::string bytes;
};

FakePeer peers[PEERS];
LobbyServer *server = nullptr;
uint32_t now_ms = 0;
std::vector<ENetPacket *> in_flight;
std::vector<GameSend> game_sends;
std::map<std::pair<uint64_t, int>, std::vector<size_t>> sends_of;  // (game, lord) -> its game_sends, in order
std::map<std::pair<uint64_t, uint64_t>, size_t> next_from;  // (receiver, sender) -> first unmatched of its sends
std::map<uint64_t, bool> roster_arrived;                     // client id -> its roster was acknowledged
std::map<ENetPacket *, uint64_t> rosters_in_flight;

bool connected(const ENetPeer &peer) { return peer.state == ENET_PEER_STATE_CONNECTED; }

Client *client_of(ENetPeer *peer) { return static_cast<Client *>(peer->data); }

void check_text(const std::string &text, const char *what) {
  if (!text_is_valid(text.c_str())) fuzz_fail("%s \"%s\" is not valid UTF-8", what, text.c_str());
}

// The texts of a lobby message: raw ones are NUL-separated parts, the
// others the strings of their record.
void check_lobby_texts(const uint8_t *bytes, size_t length) {
  if (length < 5) fuzz_fail("a lobby message of %zu bytes", length);
  std::string tag(reinterpret_cast<const char *>(bytes), strnlen(reinterpret_cast<const char *>(bytes), 4));
  bool raw = tag == "AUTH" || tag == "AUOK" || tag == "LIST" || tag == "JOIN" || tag == "TALK";
  if (raw) {
    if (bytes[length - 1] != 0) fuzz_fail("raw \"%s\" does not end in NUL", tag.c_str());
    size_t start = 5;
    for (size_t i = 5; i < length; i++) {
      if (bytes[i] != 0) continue;
      check_text(std::string(reinterpret_cast<const char *>(bytes) + start, i - start), tag.c_str());
      start = i + 1;
    }
    return;
  }
  PacketBox *box = packetbox_parse(bytes, static_cast<int>(length));
  if (!box) fuzz_fail("the server sent \"%s\" that does not parse", tag.c_str());
  for (PacketField *f = box->fields; f; f = f->next)
    if (f->type == PACKET_FIELD_STRING) check_text(static_cast<const char *>(f->value), tag.c_str());
  packetbox_free(box);
}

bool is_bare_quit(const uint8_t *bytes, size_t length) {
  return length == 5 && memcmp(bytes, "QUIT", 5) == 0;
}

// A game message reaching a member: the same bytes that the host sent to
// it (on channel 1 or the member's own) or that a joined lord sent to the
// host, not yet delivered, and later than the last one matched.
void check_relayed(Client &to, int channel, const uint8_t *bytes, size_t length) {
  if (to.state != ClientState::playing) fuzz_fail("a game message for a client outside any game");
  if (!roster_arrived[to.id]) fuzz_fail("a game message reached lord %d before its roster", to.lord);
  std::string data(reinterpret_cast<const char *>(bytes), length);
  if (to.lord == 1 && channel >= 2 && is_bare_quit(bytes, length)) return;  // a lord left the game
  // A host hears lord k (2 to 4) on channel k, never itself; a joined lord hears the host on channel 1 alone.
  int from_lord = to.lord == 1 ? channel : 1;
  bool right_channel = to.lord == 1 ? channel >= 2 : channel == 1;
  auto sends = sends_of.find({to.game, from_lord});
  if (right_channel && sends != sends_of.end()) {
    const std::vector<size_t> &order = sends->second;
    size_t &next = next_from[{to.id, game_sends[order[0]].sender}];
    for (size_t k = next; k < order.size(); k++) {
      const GameSend &s = game_sends[order[k]];
      bool fits = to.lord == 1 ? s.channel == 1 : (s.channel == 1 || s.channel == to.lord);
      if (!fits || s.bytes != data) continue;
      next = k + 1;
      return;
    }
  }
  fuzz_fail("lord %d got %zu bytes on channel %d that no lord of its game sent it in that order", to.lord, length,
            channel);
}

// The per-address counts, counted afresh from the names and games there are.
void check_address_counts() {
  std::map<uint32_t, int> users, games;
  for (const auto &entry : server->names) {
    Client *c = find_client(*server, entry.second);
    if (!c || !c->named) fuzz_fail("a name held by no named client");
    users[c->ip]++;
  }
  for (const auto &entry : server->games) games[entry.second.maker_ip]++;
  if (users != server->users_by_address) fuzz_fail("named users per address miscounted");
  std::map<uint32_t, int> connections;
  for (const auto &entry : server->clients) connections[entry.second->ip]++;
  for (const auto &entry : server->addresses)
    if (entry.second.connections != connections[entry.first]) fuzz_fail("connections per address miscounted");
  for (const auto &entry : connections) {
    auto record = server->addresses.find(entry.first);
    if (entry.second && (record == server->addresses.end() || record->second.connections != entry.second))
      fuzz_fail("connections of an address not counted");
    if (entry.second > server->connections_per_address) fuzz_fail("%d connections from one address", entry.second);
  }
  if (games != server->games_by_address) fuzz_fail("games per address miscounted");
  for (const auto &entry : users)
    if (entry.second > server->users_per_address) fuzz_fail("%d named users from one address", entry.second);
  for (const auto &entry : games)
    if (entry.second > server->games_per_address) fuzz_fail("%d games from one address", entry.second);
}

void check_server() {
  for (const auto &entry : server->clients) {
    if (entry.second->held.size() > HOLD_MAX_MESSAGES) fuzz_fail("more messages held than allowed");
    // settle() has released every sent packet, as acknowledgements would.
    if (entry.second->backlog_bytes != 0 || entry.second->backlog_packets != 0)
      fuzz_fail("a backlog of %zu bytes in %zu packets with nothing in flight", entry.second->backlog_bytes,
                entry.second->backlog_packets);
  }
  check_address_counts();
  for (uint64_t id : server->lobby) {
    Client *c = find_client(*server, id);
    if (!c || c->state != ClientState::lobby) fuzz_fail("client %llu listed in the War Room", (unsigned long long)id);
  }
}

// ENet's part after an op: sent packets are acknowledged and released,
// held messages follow rosters, and asked-for disconnects come through.
void settle() {
  for (int round = 0; round < 16; round++) {
    std::vector<ENetPacket *> released;
    released.swap(in_flight);
    for (ENetPacket *packet : released) {
      auto roster = rosters_in_flight.find(packet);
      if (roster != rosters_in_flight.end()) {
        roster_arrived[roster->second] = true;
        rosters_in_flight.erase(roster);
      }
      if (--packet->referenceCount == 0) enet_packet_destroy(packet);
    }
    if (server) lobby_settle(*server);
    bool any = false;
    for (FakePeer &p : peers) {
      if (!p.disconnect_due) continue;
      p.disconnect_due = false;
      p.peer.state = ENET_PEER_STATE_DISCONNECTED;
      if (server) lobby_disconnected(*server, &p.peer);
      any = true;
    }
    if (!any && in_flight.empty()) return;
  }
  fuzz_fail("the server keeps sending after an op");
}

// The server loop's work between events.
void periodic_work() {
  name_probes_check(*server, now_ms);
  if (now_ms - server->last_sweep_ms >= SWEEP_INTERVAL_MS) {
    server->last_sweep_ms = now_ms;
    lobby_sweep(*server, now_ms);
  }
  settle();
}

void connect_peer(FakePeer &p, int channels) {
  if (p.peer.state != ENET_PEER_STATE_DISCONNECTED || p.disconnect_due) return;
  p.peer.data = nullptr;
  p.peer.state = ENET_PEER_STATE_CONNECTED;
  p.peer.lastReceiveTime = now_ms;
  p.quiet = false;
  p.pinged = false;
  p.peer.channelCount = static_cast<size_t>(channels);
  lobby_connected(*server, &p.peer, now_ms);
}

void receive(FakePeer &p, int channel, const uint8_t *bytes, size_t length) {
  if (!connected(p.peer)) return;
  p.peer.lastReceiveTime = now_ms;
  Client *c = client_of(&p.peer);
  if (c && c->state == ClientState::playing && channel != 0) {
    sends_of[{c->game, c->lord}].push_back(game_sends.size());
    game_sends.push_back(GameSend{c->game, c->id, c->lord, channel, std::string(reinterpret_cast<const char *>(bytes), length)});
  }
  // The packet's own block, so that a read past its end is caught.
  std::vector<uint8_t> packet(bytes, bytes + length);
  // The same bytes as a raw datagram, as the server's first look at what comes off its socket.
  address_datagram_is_connect(packet.data(), packet.size());
  lobby_received(*server, &p.peer, static_cast<uint8_t>(channel), packet.data(), packet.size(), now_ms);
}

void run_op(FuzzReader &in) {
  uint8_t op = in.byte();
  FakePeer &p = peers[op & 3];
  int kind = (op >> 2) & 7;
  int arg = op >> 5;
  now_ms += OP_MS;
  // A live peer has acknowledged the last op's pings by now.
  for (FakePeer &each : peers) {
    if (each.pinged && !each.quiet && connected(each.peer)) each.peer.lastReceiveTime = now_ms;
    each.pinged = false;
  }
  const uint8_t *bytes = nullptr;
  size_t length = 0;
  switch (kind) {
    case 0:
      connect_peer(p, arg < 4 ? LOBBY_CHANNELS : arg - 3);
      break;
    case 1:
      if (!connected(p.peer)) break;
      if (arg != 0) {
        p.quiet = true;
        break;
      }
      p.peer.state = ENET_PEER_STATE_DISCONNECTED;
      p.disconnect_due = false;
      lobby_disconnected(*server, &p.peer);
      break;
    case 2:
      now_ms += 50u * in.byte();
      break;
    default:
      length = in.take(kind == 7 ? in.u16() : in.byte(), &bytes);
      receive(p, arg % LOBBY_CHANNELS, bytes, length);
      break;
  }
  settle();
  periodic_work();
  check_server();
}

FakePeer *fake_of(ENetPeer *peer) {
  for (FakePeer &p : peers)
    if (&p.peer == peer) return &p;
  fuzz_fail("the server used a peer it was never given");
}

}  // namespace

// ENet's calls on peers, replaced: the server's sends are checked and held.
extern "C" int enet_peer_send(ENetPeer *peer, enet_uint8 channel, ENetPacket *packet) {
  fake_of(peer);
  if (!connected(*peer) || channel >= peer->channelCount) return -1;
  Client *to = client_of(peer);
  if (!to) fuzz_fail("sent to a peer the server has let go");
  if (!(packet->flags & ENET_PACKET_FLAG_RELIABLE)) fuzz_fail("unreliable packet from the server");
  // Channel 0 carries only the server's own messages; the others only relayed ones.
  if (channel != 0) check_relayed(*to, channel, packet->data, packet->dataLength);
  else check_lobby_texts(packet->data, packet->dataLength);
  if (channel == 0 && message_tag(packet->data, packet->dataLength) == "WHO ") rosters_in_flight[packet] = to->id;
  packet->referenceCount++;
  in_flight.push_back(packet);
  return 0;
}

extern "C" void enet_peer_disconnect(ENetPeer *peer, enet_uint32) {
  FakePeer *p = fake_of(peer);
  if (connected(*peer)) {
    peer->state = ENET_PEER_STATE_DISCONNECTING;
    p->disconnect_due = true;
  }
}

extern "C" void enet_peer_disconnect_later(ENetPeer *peer, enet_uint32 data) { enet_peer_disconnect(peer, data); }

extern "C" void enet_peer_disconnect_now(ENetPeer *peer, enet_uint32) {
  FakePeer *p = fake_of(peer);
  peer->state = ENET_PEER_STATE_DISCONNECTED;
  p->disconnect_due = false;
}

// Only the time-outs change, which this fake does not model.
extern "C" void enet_peer_timeout(ENetPeer *peer, enet_uint32, enet_uint32, enet_uint32) { fake_of(peer); }

// A reset drops the peer at once and reports nothing.
extern "C" void enet_peer_reset(ENetPeer *peer) { enet_peer_disconnect_now(peer, 0); }

extern "C" void enet_peer_ping(ENetPeer *peer) { fake_of(peer)->pinged = true; }

extern "C" void enet_host_flush(ENetHost *) {}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  server = new LobbyServer();
  server->max_users = 3;
  server->max_games = 2;
  server->users_per_address = 2;
  server->games_per_address = 1;
  wire_count_for(server);
  now_ms = 1000;
  for (int i = 0; i < PEERS; i++) {
    peers[i] = FakePeer{};
    peers[i].peer.state = ENET_PEER_STATE_DISCONNECTED;
    peers[i].peer.address.host = ENET_HOST_TO_NET_32(i < 3 ? 0x7F000001 : 0x7F000002);
    peers[i].peer.address.port = static_cast<enet_uint16>(40000 + i);
  }
  FuzzReader in{data, size};
  while (!in.empty()) run_op(in);
  lobby_shutdown(*server);
  settle();
  wire_count_for(nullptr);
  delete server;
  server = nullptr;
  game_sends.clear();
  sends_of.clear();
  next_from.clear();
  roster_arrived.clear();
  rosters_in_flight.clear();
  return 0;
}
