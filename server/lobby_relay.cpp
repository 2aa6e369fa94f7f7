// Started games: the roster, the relay between host and joined machines, and drops.
#include "server/lobby_server.h"

#include <cstdint>
#include <string>

#include "shell/packetbox.h"

// Where the roster packets' free callback reports to; set while a server runs.
static std::vector<uint64_t> *rosters_arrived_sink = nullptr;

// ENet frees a reliable packet once the peer has acknowledged it (or has gone):
// only then may the game's messages follow on another channel.
static void roster_packet_freed(ENetPacket *packet) {
  if (rosters_arrived_sink)
    rosters_arrived_sink->push_back(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(packet->userData)));
}

static Game *find_game(LobbyServer &server, uint64_t id) {
  auto it = server.games.find(id);
  return it == server.games.end() ? nullptr : &it->second;
}

// The member with the lord number when it is still in the game.
static Client *game_lord(LobbyServer &server, const Game &game, int lord) {
  if (lord < 1 || lord > static_cast<int>(game.members.size())) return nullptr;
  uint64_t id = game.members[lord - 1];
  if (id == 0) return nullptr;
  Client *client = find_client(server, id);
  if (!client || client->state != ClientState::playing) return nullptr;
  return client;
}

void relay_start_game(LobbyServer &server, Game &game) {
  game.started = true;
  server.waiting_games.erase(fold_name(game.name));
  std::string lords;
  for (size_t i = 0; i < game.members.size(); i++) {
    Client *member = find_client(server, game.members[i]);
    if (!member) continue;
    PacketBox *box = packetbox_new("REDY");
    if (box) {
      packetbox_add_int(box, static_cast<int32_t>(i), 0);
      packetbox_pack(box);
      if (box->data) send_bytes(member->peer, 0, box->data, box->length);
      packetbox_free(box);
    }
    member->state = ClientState::playing;
    member->lord = static_cast<int>(i) + 1;
    member->roster = RosterState::none;
    lobby_remove(server, *member);
    lords += (i ? ", " : "") + member->name;
  }
  for (const std::string &name : game.names) lobby_tell_quit(server, name);
  log_event("game started '%s' with %zu lords: %s", game.name.c_str(), game.members.size(), lords.c_str());
}

// "WHO ": the client's lord number, the lord count, then the names of lords 1 to n.
static void send_roster(LobbyServer &server, Client &client, const Game &game) {
  rosters_arrived_sink = &server.rosters_arrived;
  PacketBox *box = packetbox_new("WHO ");
  if (!box) return;
  packetbox_add_int(box, client.lord, 0);
  packetbox_add_int(box, static_cast<int32_t>(game.names.size()), 0);
  for (const std::string &name : game.names) packetbox_add_string(box, name.c_str());
  packetbox_pack(box);
  ENetPacket *packet = box->data ? enet_packet_create(box->data, box->length, ENET_PACKET_FLAG_RELIABLE) : nullptr;
  packetbox_free(box);
  if (!packet) return;
  if (enet_peer_send(client.peer, 0, packet) != 0) {
    enet_packet_destroy(packet);
    return;
  }
  packet->userData = reinterpret_cast<void *>(static_cast<uintptr_t>(client.id));
  packet->freeCallback = roster_packet_freed;
  if (client.roster == RosterState::none) client.roster = RosterState::sent;
}

// Passes the bytes to the target on the channel, or keeps them until its roster has arrived.
static void deliver(Client &target, uint8_t channel, const uint8_t *bytes, size_t length, Client &sender,
                    uint32_t now_ms) {
  if (target.roster == RosterState::delivered && target.held.empty()) {
    send_bytes(target.peer, channel, bytes, length);
    return;
  }
  if (target.held.size() >= HOLD_MAX_MESSAGES || target.held_bytes + length > HOLD_MAX_BYTES) {
    log_refusal(sender, now_ms, "game message for a machine that has not asked for its roster");
    return;
  }
  target.held.push_back(HeldMessage{channel, std::vector<uint8_t>(bytes, bytes + length)});
  target.held_bytes += length;
}

void relay_rosters_arrived(LobbyServer &server) {
  if (server.rosters_arrived.empty()) return;
  std::vector<uint64_t> arrived;
  arrived.swap(server.rosters_arrived);
  for (uint64_t id : arrived) {
    Client *client = find_client(server, id);
    if (!client || client->state != ClientState::playing || client->roster != RosterState::sent) continue;
    client->roster = RosterState::delivered;
    for (const HeldMessage &message : client->held)
      send_bytes(client->peer, message.channel, message.bytes.data(), message.bytes.size());
    client->held.clear();
    client->held_bytes = 0;
  }
}

void relay_received(LobbyServer &server, Client &client, uint8_t channel, const uint8_t *bytes,
                    size_t length, uint32_t now_ms) {
  Game *game = find_game(server, client.game);
  if (!game) return;
  if (length > GAME_MESSAGE_MAX) {
    log_refusal(client, now_ms, "oversized game message");
    return;
  }
  if (!rate_take(client.game_messages, now_ms, 1) || !rate_take(client.game_bytes, now_ms, double(length))) {
    log_refusal(client, now_ms, "game messages over the rate limit");
    return;
  }
  if (channel == 0) {
    if (message_tag(bytes, length) != "WHO ") {
      log_refusal(client, now_ms, "lobby message in a game");
      return;
    }
    send_roster(server, client, *game);
    return;
  }
  if (client.lord != 1) {
    Client *host = game_lord(server, *game, 1);
    if (channel != 1)
      log_refusal(client, now_ms, "joined machine on a channel other than 1");
    else if (host)
      deliver(*host, static_cast<uint8_t>(client.lord), bytes, length, client, now_ms);
    return;
  }
  if (channel == 1) {
    for (int lord = 2; lord <= static_cast<int>(game->members.size()); lord++) {
      Client *joined = game_lord(server, *game, lord);
      if (joined) deliver(*joined, 1, bytes, length, client, now_ms);
    }
    return;
  }
  Client *addressed = game_lord(server, *game, channel);
  if (addressed)
    deliver(*addressed, 1, bytes, length, client, now_ms);
  else if (channel > static_cast<int>(game->members.size()))
    log_refusal(client, now_ms, "host message for a lord the game does not have");
}

void relay_member_gone(LobbyServer &server, Client &client) {
  Game *game = find_game(server, client.game);
  client.game = 0;
  if (!game) return;
  if (client.lord >= 1 && client.lord <= static_cast<int>(game->members.size()))
    game->members[client.lord - 1] = 0;
  std::string name = game->name;
  if (client.lord == 1) {
    for (int lord = 2; lord <= static_cast<int>(game->members.size()); lord++) {
      Client *joined = game_lord(server, *game, lord);
      if (joined) close_client(*joined);
    }
    log_event("game ended '%s': its host %s left", name.c_str(), client.name.c_str());
    server.games.erase(game->id);
    return;
  }
  Client *host = game_lord(server, *game, 1);
  log_event("lord %d %s left game '%s'", client.lord, client.name.c_str(), name.c_str());
  if (host) {
    // The host reads a bare "QUIT" on a lord's channel as that lord leaving.
    const uint8_t quit[5] = {'Q', 'U', 'I', 'T', 0};
    deliver(*host, static_cast<uint8_t>(client.lord), quit, sizeof quit, client, 0);
    return;
  }
  bool anyone = false;
  for (uint64_t id : game->members) anyone = anyone || id != 0;
  if (!anyone) {
    log_event("game ended '%s': everyone left", name.c_str());
    server.games.erase(game->id);
  }
}
