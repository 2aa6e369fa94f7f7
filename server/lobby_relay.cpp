// Started games: the roster, the relay between host and joined machines, and drops.
#include "server/lobby_server.h"

#include <cstdint>
#include <string>

#include "shell/packetbox.h"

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

// The member's game budgets, full, for its role: the host's large, a joined lord's small.
static void relay_budget(Client &member, uint32_t now_ms) {
  bool host = member.lord == 1;
  member.game_messages = host ? rate_bucket(HOST_GAME_BURST, HOST_GAME_PER_SECOND, now_ms)
                              : rate_bucket(JOINED_GAME_BURST, JOINED_GAME_PER_SECOND, now_ms);
  member.game_bytes = host ? rate_bucket(HOST_GAME_BYTES_BURST, HOST_GAME_BYTES_PER_SECOND, now_ms)
                           : rate_bucket(JOINED_GAME_BYTES_BURST, JOINED_GAME_BYTES_PER_SECOND, now_ms);
}

void relay_start_game(LobbyServer &server, Game &game, uint32_t now_ms) {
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
    member->started_ms = now_ms;
    relay_budget(*member, now_ms);
    lobby_remove(server, *member);
    lords += (i ? ", " : "") + member->name;
  }
  for (const std::string &name : game.names) lobby_tell_quit(server, name);
  log_event("game started '%s' with %zu lords: %s", game.name.c_str(), game.members.size(), lords.c_str());
}

// "WHO ": the client's lord number, the lord count, then the names of lords 1 to n.
static void send_roster(Client &client, const Game &game) {
  PacketBox *box = packetbox_new("WHO ");
  if (!box) return;
  packetbox_add_int(box, client.lord, 0);
  packetbox_add_int(box, static_cast<int32_t>(game.names.size()), 0);
  for (const std::string &name : game.names) packetbox_add_string(box, clean_text(name).c_str());
  packetbox_pack(box);
  bool sent = box->data && send_bytes(client.peer, 0, box->data, box->length, true);
  packetbox_free(box);
  if (sent && client.roster == RosterState::none) client.roster = RosterState::sent;
}

// The most the target holds of what reaches it on the channel: a host a share for each joined lord,
// a joined machine all it may hold, from its host alone.
static void hold_limits(const Client &target, size_t &messages, size_t &bytes) {
  messages = target.lord == 1 ? HOST_HOLD_SHARE_MESSAGES : HOLD_MAX_MESSAGES;
  bytes = target.lord == 1 ? HOST_HOLD_SHARE_BYTES : HOLD_MAX_BYTES;
}

// Passes the bytes to the target on the channel, or keeps them until its roster has arrived;
// false when the channel's share of the hold is full. The server's own notices pass even then.
static bool deliver(LobbyServer &server, Client &target, uint8_t channel, const uint8_t *bytes, size_t length,
                    bool notice = false) {
  if (target.roster == RosterState::delivered && target.held.empty()) {
    send_bytes(target.peer, channel, bytes, length);
    return true;
  }
  size_t max_messages = 0, max_bytes = 0;
  hold_limits(target, max_messages, max_bytes);
  bool full = target.held_on[channel] >= max_messages || target.held_bytes_on[channel] + length > max_bytes;
  if (full && !notice) return false;
  target.held.push_back(HeldMessage{channel, std::vector<uint8_t>(bytes, bytes + length)});
  target.held_on[channel]++;
  target.held_bytes_on[channel] += length;
  server.kept_bytes += length + PACKET_OVERHEAD_BYTES;
  return true;
}

void hold_clear(LobbyServer &server, Client &client) {
  size_t kept = client_kept_bytes(client) - client.backlog_bytes;
  server.kept_bytes = server.kept_bytes > kept ? server.kept_bytes - kept : 0;
  client.held.clear();
  for (int channel = 0; channel < LOBBY_CHANNELS; channel++) {
    client.held_on[channel] = 0;
    client.held_bytes_on[channel] = 0;
  }
}

// Why the relay will not take the message, or "" when it will; such a message ends its sender's
// connection, since the game never sends one twice and would be out of step for good.
static std::string relay_problem(Client &client, size_t length, uint32_t now_ms) {
  if (length > GAME_MESSAGE_MAX)
    return "game message of " + std::to_string(length) + " bytes, above " + std::to_string(GAME_MESSAGE_MAX);
  if (!rate_take(client.game_messages, now_ms, 1) || !rate_take(client.game_bytes, now_ms, double(length)))
    return "game messages over the rate limit";
  return "";
}

// What is held on the channel for the target, for a log line.
static std::string held_text(const Client &target, uint8_t channel) {
  return std::to_string(target.held_on[channel]) + " messages, " + std::to_string(target.held_bytes_on[channel]) +
         " bytes";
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
    hold_clear(server, *client);
  }
}

void relay_roster_deadlines(LobbyServer &server, uint32_t now_ms) {
  for (auto &entry : server.clients) {
    Client &client = *entry.second;
    if (client.state != ClientState::playing || client.roster != RosterState::none) continue;
    if (now_ms - client.started_ms < ROSTER_WAIT_MS) continue;
    // A host's going ends its game and closes its joined machines, which this loop then passes over.
    drop_client(server, client, "lord " + std::to_string(client.lord) + " has not asked for its roster within " +
                                    std::to_string(ROSTER_WAIT_MS) + " ms of its game's start");
  }
}

// A joined machine's message goes to the host, on the channel of the sender's lord number.
static void relay_from_joined(LobbyServer &server, Client &client, Game &game, uint8_t channel,
                              const uint8_t *bytes, size_t length, uint32_t now_ms) {
  if (channel != 1) return log_refusal(client, now_ms, "joined machine on a channel other than 1");
  Client *host = game_lord(server, game, 1);
  if (!host) return;
  uint8_t lord_channel = static_cast<uint8_t>(client.lord);
  if (deliver(server, *host, lord_channel, bytes, length)) return;
  // A host without its roster is not at fault for what its lords send: the lord over its share goes,
  // and its host hears it leave.
  drop_client(server, client,
              "its host has not asked for its roster and lord " + std::to_string(client.lord) +
                  "'s messages are above its share of what is held (" + held_text(*host, lord_channel) + ")");
}

// A host's message on channel 1 goes to every joined machine, on channel r to lord r alone.
static void relay_from_host(LobbyServer &server, Client &client, Game &game, uint8_t channel,
                            const uint8_t *bytes, size_t length, uint32_t now_ms) {
  int lords = static_cast<int>(game.members.size());
  if (channel != 1 && channel > lords)
    return log_refusal(client, now_ms, "host message for a lord the game does not have");
  int first = channel == 1 ? 2 : channel;
  int last = channel == 1 ? lords : channel;
  // A joined lord dropped on the way leaves the game standing (its host is the sender), and each
  // lord is looked up afresh.
  for (int lord = first; lord <= last; lord++) {
    Client *joined = game_lord(server, game, lord);
    if (!joined || deliver(server, *joined, 1, bytes, length)) continue;
    // The machine that does not take its messages is the one that goes.
    drop_client(server, *joined,
                "lord " + std::to_string(lord) + " has not asked for its roster and its game messages are "
                "above what is held (" + held_text(*joined, 1) + ")");
  }
}

void relay_received(LobbyServer &server, Client &client, uint8_t channel, const uint8_t *bytes,
                    size_t length, uint32_t now_ms) {
  Game *game = find_game(server, client.game);
  if (!game) return;
  std::string problem = relay_problem(client, length, now_ms);
  if (!problem.empty()) return drop_client(server, client, problem);
  if (channel == 0) {
    if (message_tag(bytes, length) != "WHO ") return log_refusal(client, now_ms, "lobby message in a game");
    return send_roster(client, *game);
  }
  if (client.lord != 1) return relay_from_joined(server, client, *game, channel, bytes, length, now_ms);
  relay_from_host(server, client, *game, channel, bytes, length, now_ms);
}

void relay_member_gone(LobbyServer &server, Client &client) {
  Game *game = find_game(server, client.game);
  client.game = 0;
  hold_clear(server, client);  // nobody will read it now
  if (!game) return;
  if (client.lord >= 1 && client.lord <= static_cast<int>(game->members.size()))
    game->members[client.lord - 1] = 0;
  std::string name = game->name;
  if (client.lord == 1) {
    for (int lord = 2; lord <= static_cast<int>(game->members.size()); lord++) {
      Client *joined = game_lord(server, *game, lord);
      if (!joined) continue;
      joined->game = 0;
      close_client(server, *joined);
    }
    log_event("game ended '%s': its host %s left", name.c_str(), client.name.c_str());
    game_erase(server, game->id);
    return;
  }
  Client *host = game_lord(server, *game, 1);
  log_event("lord %d %s left game '%s'", client.lord, client.name.c_str(), name.c_str());
  if (host) {
    // The host reads a bare "QUIT" on a lord's channel as that lord leaving.
    const uint8_t quit[5] = {'Q', 'U', 'I', 'T', 0};
    deliver(server, *host, static_cast<uint8_t>(client.lord), quit, sizeof quit, true);
    return;
  }
  bool anyone = false;
  for (uint64_t id : game->members) anyone = anyone || id != 0;
  if (!anyone) {
    log_event("game ended '%s': everyone left", name.c_str());
    game_erase(server, game->id);
  }
}
