// Connections, names, the War Room's chat and commands, and waiting games.
#include "server/lobby_server.h"

#include <algorithm>
#include <cstdio>

#include "shell/packetbox.h"

// The /HELP answer: handle_help sends these one note each, in this order.
static const char *const HELP_LINES[] = {
    "Commands:",
    "/HELP - this list",
    "/GAMES - the games waiting for lords",
    "/CREATE n - make a game for n lords (2 to 4; 4 without n)",
    "/JOIN name - join the waiting game of that name",
    "/QUIT or /EXIT - leave the War Room",
    "A game is named after its maker and starts when all its lords have joined.",
    "Any other line is said to everyone here; one starting with / is not.",
};

// Null for an id no longer in clients, so callers holding ids from lobby, game members or
// backlogged must check before use.
Client *find_client(LobbyServer &server, uint64_t id) {
  auto it = server.clients.find(id);
  return it == server.clients.end() ? nullptr : it->second.get();
}

// The client of the peer, or null for a peer the server has let go.
static Client *peer_client(ENetPeer *peer) { return static_cast<Client *>(peer->data); }

void close_client(LobbyServer &server, Client &client) {
  // A client already closing returns at once, so drop_client, a host's game ending and the sweep
  // may all call this without closing twice. The client stays in clients until its disconnect
  // event or the sweep's reset.
  if (client.state == ClientState::closing) return;
  name_release(server, client);
  client.state = ClientState::closing;
  client.close_timed = false;  // the next sweep starts its CLOSE_WAIT_MS
  hold_clear(server, client);
  enet_peer_disconnect_later(client.peer, 0);
}

// "ip:port" of the peer.
static std::string peer_address(ENetPeer *peer) {
  // Starts as "?" so the text holds a string even when the lookup writes nothing.
  char ip[64] = "?";
  enet_address_get_host_ip(&peer->address, ip, sizeof ip);
  char text[96];
  snprintf(text, sizeof text, "%s:%u", ip, static_cast<unsigned>(peer->address.port));
  return text;
}

void lobby_connected(LobbyServer &server, ENetPeer *peer, uint32_t now_ms) {
  // Cleared first so every early return below leaves a peer with no client, which peer_client
  // reads as let go: later receive and disconnect events for it are then ignored.
  peer->data = nullptr;
  // A forged acknowledgement is let go before the connection counts for its address.
  if (!address_round_trip_plausible(server, peer, now_ms)) return;
  // Over its address's count or rate, a connection is closed before it is news to anyone.
  if (!address_connection_allowed(server, peer, now_ms)) return;
  // The lobby uses channel 0 and game traffic uses channels 1 and up by lord number, so a peer
  // with fewer channels is refused. The next line gives back the count that the check above took
  // for the address.
  if (peer->channelCount < LOBBY_CHANNELS) {
    log_event("refused %s: %u channels, %d needed", peer_address(peer).c_str(),
              static_cast<unsigned>(peer->channelCount), LOBBY_CHANNELS);
    address_connection_gone(server, peer->address.host);
    enet_peer_disconnect(peer, 0);
    return;
  }
  auto client = std::make_unique<Client>();
  client->id = server.next_client_id++;
  client->peer = peer;
  client->address = peer_address(peer);
  client->ip = peer->address.host;
  // close_at_ms is first the name deadline, and reset_reason resets an awaiting_name client once
  // now reaches it. Refused and closing states reuse the field for their own waits.
  client->close_at_ms = now_ms + NAME_WAIT_MS;
  client->chat = rate_bucket(CHAT_BURST, CHAT_PER_SECOND, now_ms);
  client->requests = rate_bucket(REQUEST_BURST, REQUEST_PER_SECOND, now_ms);
  // The game budgets are given by role when a game starts.
  peer->data = client.get();
  // The server speaks first: an empty "AUTH" asks for the name, which unnamed_message passes to
  // name_given.
  std::vector<uint8_t> ask = raw_message("AUTH", {});
  send_bytes(peer, 0, ask.data(), ask.size());
  log_event("connect #%llu %s", (unsigned long long)client->id, client->address.c_str());
  // Moved in last. peer->data stays valid because the map owns the Client through a unique_ptr,
  // and the object itself does not move.
  server.clients[client->id] = std::move(client);
}

// Peers of everyone in the War Room but except. Ids whose client is gone are skipped, and
// lobby_tell_quit passes 0 to reach them all.
std::vector<ENetPeer *> lobby_peers(LobbyServer &server, uint64_t except) {
  std::vector<ENetPeer *> peers;
  peers.reserve(server.lobby.size());
  for (uint64_t id : server.lobby) {
    if (id == except) continue;
    Client *other = find_client(server, id);
    if (other) peers.push_back(other->peer);
  }
  return peers;
}

// Removing an id not in the lobby does nothing, so this may run for a client already taken out, as
// relay_start_game's lords are.
void lobby_remove(LobbyServer &server, Client &client) {
  auto it = std::find(server.lobby.begin(), server.lobby.end(), client.id);
  if (it != server.lobby.end()) server.lobby.erase(it);
}

// relay_start_game calls this for each lord only after removing all of them from the lobby, so the
// starting lords do not hear their own quits.
void lobby_tell_quit(LobbyServer &server, const std::string &name) {
  PacketBox *box = packetbox_new("QUIT");
  if (!box) return;
  packetbox_add_string(box, clean_text(name).c_str());
  packetbox_pack(box);
  if (box->data)
    send_bytes_to_all(lobby_peers(server, 0), std::vector<uint8_t>(box->data, box->data + box->length));
  packetbox_free(box);
}

// Sends the same note to every member of the game but the one with the id.
static void note_members(LobbyServer &server, const Game &game, uint64_t except, const std::string &text) {
  // Zero slots are members gone from a started game; waiting games erase their members instead.
  for (uint64_t id : game.members) {
    if (id == 0 || id == except) continue;
    Client *member = find_client(server, id);
    if (member) send_note(member->peer, text);
  }
}

// A waiting game loses the client: its maker's leaving closes it.
static void waiting_game_leave(LobbyServer &server, Client &client) {
  auto it = server.games.find(client.game);
  // Cleared before any return, so the client never names a game that may be erased.
  client.game = 0;
  if (it == server.games.end()) return;
  Game &game = it->second;
  // members[0] is the maker: handle_create pushes it first, and only other members are erased
  // below. The maker's leaving notes the others, frees each of them to create or join again, and
  // removes the game from both indexes.
  if (!game.members.empty() && game.members[0] == client.id) {
    note_members(server, game, client.id, "The game " + game.name + " was closed: its maker left.");
    for (uint64_t id : game.members) {
      Client *member = find_client(server, id);
      if (member) member->game = 0;
    }
    log_event("game ended '%s': its maker left before the start", game.name.c_str());
    server.waiting_games.erase(fold_name(game.name));
    game_erase(server, game.id);
    return;
  }
  // members and names are parallel, and erasing the same index from both keeps names[i] the name
  // of members[i].
  for (size_t i = 0; i < game.members.size(); i++) {
    if (game.members[i] != client.id) continue;
    game.members.erase(game.members.begin() + i);
    game.names.erase(game.names.begin() + i);
    break;
  }
  // Shows the new count: with 3 of 4 joined and one leaving, "(2/4)".
  char text[160];
  snprintf(text, sizeof text, "%s left your game (%zu/%d).", client.name.c_str(), game.members.size(),
           game.wanted);
  // The leaver is already erased, so 0 as except reaches everyone still in the game.
  note_members(server, game, 0, text);
  log_event("left game '%s': #%llu %s", game.name.c_str(), (unsigned long long)client.id,
            client.name.c_str());
}

// Undoes what the state tied the client to. A lobby client leaves its waiting game and the War
// Room list, and its quit is announced; a playing client leaves its started game through
// relay_member_gone. Every state releases the name.
void client_leave(LobbyServer &server, Client &client) {
  if (client.state == ClientState::lobby) {
    if (client.game) waiting_game_leave(server, client);
    lobby_remove(server, client);
    lobby_tell_quit(server, client.name);
  } else if (client.state == ClientState::playing) {
    relay_member_gone(server, client);
  }
  name_release(server, client);
}

// Logged once, because a closing client returns at once; the client then leaves and is closed
// gracefully but stays in clients.
void drop_client(LobbyServer &server, Client &client, const std::string &why) {
  if (client.state == ClientState::closing) return;
  log_event("closing #%llu %s: %s", (unsigned long long)client.id, client.name.empty() ? "-" : client.name.c_str(),
            why.c_str());
  client_leave(server, client);
  close_client(server, client);
}

// Unlike drop_client, this erases the client at once and has no closing guard, so the sweep can
// forget a closing client whose disconnect never came. The reference dangles after the erase.
void forget_client(LobbyServer &server, Client &client, const std::string &why) {
  log_event("dropped #%llu %s: %s", (unsigned long long)client.id, client.name.empty() ? "-" : client.name.c_str(),
            why.c_str());
  client_leave(server, client);
  // A stalled but living machine learns at once; the reset frees what ENet still holds for it.
  enet_peer_disconnect_now(client.peer, 0);
  // Cleared before the erase so the peer never points at a freed Client.
  client.peer->data = nullptr;
  address_connection_gone(server, client.ip);
  server.clients.erase(client.id);
}

// An unknown id does nothing. The maker address's game count drops by one and its entry goes at
// zero. waiting_games is left alone: waiting_game_leave erases its entry itself, and
// relay_start_game did so at start.
void game_erase(LobbyServer &server, uint64_t id) {
  auto it = server.games.find(id);
  if (it == server.games.end()) return;
  auto made = server.games_by_address.find(it->second.maker_ip);
  if (made != server.games_by_address.end() && --made->second <= 0) server.games_by_address.erase(made);
  server.games.erase(it);
}

// Drops the clients marked as over their backlog, then while all clients together have more kept
// than KEPT_MAX_BYTES the one with the most; a drop's own news may mark more.
static void drop_backlogged(LobbyServer &server) {
  // Repeats because each forget_client sends news such as quits and a host's relayed "QUIT", which
  // can mark new clients or grow kept_bytes. It ends when no marks remain and the total is within
  // KEPT_MAX_BYTES, or when kept_largest finds no one.
  for (;;) {
    while (!server.backlogged.empty()) {
      // A client forgotten earlier in this loop may still be listed, hence the null check.
      uint64_t id = server.backlogged.back();
      server.backlogged.pop_back();
      Client *client = find_client(server, id);
      if (!client) continue;
      forget_client(server, *client,
                    std::to_string(client->backlog_bytes) + " bytes in " + std::to_string(client->backlog_packets) +
                        " packets sent and not acknowledged, above " + std::to_string(BACKLOG_MAX_BYTES));
    }
    if (server.kept_bytes <= KEPT_MAX_BYTES) return;
    Client *largest = kept_largest(server);
    if (!largest) return;
    forget_client(server, *largest,
                  std::to_string(client_kept_bytes(*largest)) + " bytes kept for it, the most of all, while all " +
                      "clients' " + std::to_string(server.kept_bytes) + " are above " + std::to_string(KEPT_MAX_BYTES));
  }
}

void lobby_settle(LobbyServer &server) {
  // Flushing held messages comes first, so the drops that follow judge the totals as they stand
  // after it.
  relay_rosters_arrived(server);
  drop_backlogged(server);
}

void lobby_disconnected(LobbyServer &server, ENetPeer *peer) {
  // Null for peers already let go at connect, by forget_client or by shutdown, so no client is
  // cleaned up twice.
  Client *client = peer_client(peer);
  if (!client) return;
  peer->data = nullptr;
  // The client stays in clients until the log line below has used its fields, and is erased last.
  client_leave(server, *client);
  log_event("disconnect #%llu %s", (unsigned long long)client->id,
            client->name.empty() ? "-" : client->name.c_str());
  address_connection_gone(server, client->ip);
  server.clients.erase(client->id);
}

// The raw "LIST" of everyone in the War Room, oldest first.
static void handle_list(LobbyServer &server, Client &client) {
  // Follows lobby order and leaves out ids whose client is gone.
  std::vector<std::string> names;
  names.reserve(server.lobby.size());
  for (uint64_t id : server.lobby) {
    Client *user = find_client(server, id);
    if (user) names.push_back(user->name);
  }
  std::vector<uint8_t> list = raw_message("LIST", names);
  send_bytes(client.peer, 0, list.data(), list.size());
}

static void handle_talk(LobbyServer &server, Client &client, PacketBox *box, uint32_t now_ms) {
  // Room for LOBBY_CHAT_MAX characters and the terminator.
  char text[LOBBY_CHAT_MAX + 1];
  if (!packetbox_take_string(box, text, sizeof text)) {
    log_refusal(client, now_ms, "chat without a text");
    return;
  }
  // The rate is checked only after the text parses, so a malformed line costs no chat token.
  if (!rate_take(client.chat, now_ms, 1)) {
    log_refusal(client, now_ms, "chat over the rate limit");
    send_note(client.peer, "You are talking too fast: that line was not sent.");
    return;
  }
  // The sender is excluded and does not get its own line back; the text is cleaned, and so is
  // every name or text sent here.
  send_bytes_to_all(lobby_peers(server, client.id), raw_message("TALK", {client.name, clean_text(text)}));
}

static void handle_help(Client &client) {
  for (const char *line : HELP_LINES) send_note(client.peer, line);
}

// "GLST": each waiting game's lords joined, lords wanted and name, oldest first.
static void handle_games(LobbyServer &server, Client &client) {
  // An empty list still goes out when nothing is waiting.
  PacketBox *box = packetbox_new("GLST");
  if (!box) return;
  int listed = 0;
  int more = 0;
  for (const auto &entry : server.games) {
    const Game &game = entry.second;
    // Started games stay in games until they end, so they are skipped here.
    if (game.started) continue;
    // Past GAMES_LISTED_MAX the games are only counted. Were the limit 10 with 13 waiting, 10 are
    // listed and the note says "... and 3 more games waiting."
    if (listed == GAMES_LISTED_MAX) {
      more++;
      continue;
    }
    packetbox_add_int(box, static_cast<int32_t>(game.members.size()), 0);
    packetbox_add_int(box, game.wanted, 0);
    packetbox_add_string(box, clean_text(game.name).c_str());
    listed++;
  }
  packetbox_pack(box);
  if (box->data) send_bytes(client.peer, 0, box->data, box->length);
  packetbox_free(box);
  if (more > 0) send_note(client.peer, "... and " + std::to_string(more) + " more games waiting.");
}

// The note for a client that already belongs to a waiting game.
static std::string already_in_game_note(LobbyServer &server, Client &client) {
  // The client's game id may no longer be in games, which gets the generic note.
  auto it = server.games.find(client.game);
  if (it == server.games.end()) return "You are already in a game.";
  if (it->second.members[0] == client.id)
    return "You made the game " + it->second.name + ": wait for its lords to join.";
  return "You have already joined the game " + it->second.name + ".";
}

// Checks run in order: already in a game, lord count, the server's game limit, the address's
// limit, then a name clash. Only the two limits are logged as refusals.
static void handle_create(LobbyServer &server, Client &client, PacketBox *box, uint32_t now_ms) {
  if (client.game) {
    send_note(client.peer, already_in_game_note(server, client));
    return;
  }
  int32_t lords = packetbox_take_int(box);
  if (lords < 2 || lords > 4) {
    send_note(client.peer, "A game is for 2 to 4 lords.");
    return;
  }
  if (static_cast<int>(server.games.size()) >= server.max_games) {
    send_note(client.peer, "There are too many games just now: try again later.");
    log_refusal(client, now_ms, "game limit reached");
    return;
  }
  auto made = server.games_by_address.find(client.ip);
  if (made != server.games_by_address.end() && made->second >= server.games_per_address) {
    send_note(client.peer, "Too many games from your address: at most " + std::to_string(server.games_per_address) +
                               " at once; try again when one has ended.");
    log_refusal(client, now_ms, "game limit of its address reached");
    return;
  }
  // A game takes its maker's name, keyed through fold_name as handle_join looks it up, so two
  // names that fold alike clash.
  std::string key = fold_name(client.name);
  if (server.waiting_games.count(key)) {
    send_note(client.peer, "A game called " + client.name + " is already waiting.");
    return;
  }
  Game game;
  // The id is taken now so client.game, waiting_games and the note agree before the game is moved
  // into games at the end.
  game.id = server.next_game_id++;
  game.name = client.name;
  game.wanted = lords;
  game.members.push_back(client.id);
  game.names.push_back(client.name);
  game.maker_ip = client.ip;
  client.game = game.id;
  server.waiting_games[key] = game.id;
  // game_erase takes this count back down when the game ends.
  server.games_by_address[client.ip]++;
  char text[160];
  snprintf(text, sizeof text, "Your game %s for %d lords is waiting: others join it with /JOIN %s",
           game.name.c_str(), lords, game.name.c_str());
  send_note(client.peer, text);
  log_event("game made '%s' for %d lords by #%llu", game.name.c_str(), lords, (unsigned long long)client.id);
  server.games[game.id] = std::move(game);
}

static void handle_join(LobbyServer &server, Client &client, PacketBox *box, uint32_t now_ms) {
  if (client.game) {
    send_note(client.peer, already_in_game_note(server, client));
    return;
  }
  char wanted[64];
  packetbox_take_string(box, wanted, sizeof wanted);
  // Cleaned like the names stored in games, then folded for the lookup, matching handle_create's
  // key.
  std::string name = clean_text(wanted);
  if (name.empty()) {
    send_note(client.peer, "Name the game to join: /JOIN name (/GAMES lists them).");
    return;
  }
  auto found = server.waiting_games.find(fold_name(name));
  // A waiting_games entry whose id is missing from games counts as no such game.
  auto it = found == server.waiting_games.end() ? server.games.end() : server.games.find(found->second);
  if (it == server.games.end()) {
    send_note(client.peer, "No game called " + name + " is waiting (/GAMES lists them).");
    return;
  }
  Game &game = it->second;
  // Reaching wanted starts the game below, and relay_start_game also takes it out of
  // waiting_games.
  if (static_cast<int>(game.members.size()) >= game.wanted) {
    send_note(client.peer, "The game " + game.name + " is full.");
    return;
  }
  game.members.push_back(client.id);
  game.names.push_back(client.name);
  client.game = game.id;
  char text[160];
  snprintf(text, sizeof text, "You joined the game %s (%zu/%d).", game.name.c_str(), game.members.size(),
           game.wanted);
  send_note(client.peer, text);
  snprintf(text, sizeof text, "%s joined your game (%zu/%d).", client.name.c_str(), game.members.size(),
           game.wanted);
  note_members(server, game, client.id, text);
  log_event("joined game '%s': #%llu %s (%zu/%d)", game.name.c_str(), (unsigned long long)client.id,
            client.name.c_str(), game.members.size(), game.wanted);
  // Lord numbers follow join order: relay_start_game makes member i lord i + 1, so the maker is
  // lord 1, the host.
  if (static_cast<int>(game.members.size()) == game.wanted) relay_start_game(server, game, now_ms);
}

// The command a lobby request stands for, for the notes that answer it; null for any other tag.
static const char *request_command(const std::string &tag) {
  // Any tag answered here is routed to lobby_request, and the text fills its notes, e.g. "Too many
  // requests: /GAMES was not answered".
  if (tag == "LIST") return "the user list";
  if (tag == "HELP") return "/HELP";
  if (tag == "GLST") return "/GAMES";
  if (tag == "CREA") return "/CREATE";
  if (tag == "PLAY") return "/JOIN";
  return nullptr;
}

// A chat line from the War Room; the sender hears why when it is not passed on.
static void lobby_chat(LobbyServer &server, Client &client, const uint8_t *bytes, size_t length, uint32_t now_ms) {
  // The length is checked before parsing, so an oversized line is never parsed; its sender hears
  // why.
  if (length > LOBBY_MESSAGE_MAX) {
    log_refusal(client, now_ms, "oversized chat line");
    send_note(client.peer, "That line was too long: it was not sent.");
    return;
  }
  PacketBox *box = packetbox_parse(bytes, static_cast<int>(length));
  if (box) handle_talk(server, client, box, now_ms);
  if (!box) log_refusal(client, now_ms, "malformed chat line");
  packetbox_free(box);
}

// A request from the War Room: answered with what it asks for, or with a note saying why not.
static void lobby_request(LobbyServer &server, Client &client, const std::string &tag, const uint8_t *bytes,
                          size_t length, uint32_t now_ms) {
  // Only tags request_command knows reach here, so command is never built from null.
  std::string command = request_command(tag);
  if (length > LOBBY_MESSAGE_MAX) {
    log_refusal(client, now_ms, "oversized lobby request");
    send_note(client.peer, "That " + command + " request was too long: it was not done.");
    return;
  }
  // One token per request, whatever the tag, including the cheap LIST and HELP.
  if (!rate_take(client.requests, now_ms, 1)) {
    log_refusal(client, now_ms, "requests over the rate limit");
    send_note(client.peer, "Too many requests: " + command + " was not answered; wait a second and try again.");
    return;
  }
  // These three carry no arguments and are answered without parsing; only CREA and PLAY parse.
  if (tag == "LIST") return handle_list(server, client);
  if (tag == "HELP") return handle_help(client);
  if (tag == "GLST") return handle_games(server, client);
  PacketBox *box = packetbox_parse(bytes, static_cast<int>(length));
  if (!box) {
    log_refusal(client, now_ms, "malformed lobby request");
    send_note(client.peer, "That " + command + " request was not understood.");
    return;
  }
  if (tag == "CREA") handle_create(server, client, box, now_ms);
  if (tag == "PLAY") handle_join(server, client, box, now_ms);
  packetbox_free(box);
}

// A message from a named user in the War Room; all lobby messages come on channel 0.
static void lobby_message(LobbyServer &server, Client &client, uint8_t channel, const uint8_t *bytes,
                          size_t length, uint32_t now_ms) {
  std::string tag = message_tag(bytes, length);
  // Channels 1 and up belong to games, and a lobby client has none.
  if (channel != 0 || tag.empty()) {
    log_refusal(client, now_ms, channel != 0 ? "message outside a game on a game channel" : "malformed message");
    return;
  }
  if (tag == "TALK") return lobby_chat(server, client, bytes, length, now_ms);
  if (request_command(tag)) return lobby_request(server, client, tag, bytes, length, now_ms);
  // A named client's "AUTH" is refused: the name is not changed after it is settled.
  log_refusal(client, now_ms, tag == "AUTH" ? "a second name" : "unknown lobby message");
}

// A message from a connection whose name is not settled: the name, or a note that it must come first.
static void unnamed_message(LobbyServer &server, Client &client, uint8_t channel, const uint8_t *bytes,
                            size_t length, uint32_t now_ms) {
  // Tags are read only on channel 0; anything else counts as a message before a name.
  std::string tag = channel == 0 ? message_tag(bytes, length) : "";
  if (tag == "AUTH") return name_given(server, client, bytes, length, now_ms);
  log_refusal(client, now_ms, "message before a name");
  // Only a chat line or a known request gets a note saying why; anything else is only logged.
  if (tag == "TALK") send_note(client.peer, "Your name has not been accepted yet: that line was not sent.");
  if (request_command(tag))
    send_note(client.peer, std::string("Your name has not been accepted yet: ") + request_command(tag) +
                               " was not done.");
}

void lobby_received(LobbyServer &server, ENetPeer *peer, uint8_t channel, const uint8_t *bytes,
                    size_t length, uint32_t now_ms) {
  Client *client = peer_client(peer);
  if (!client) return;
  // Messages from refused and closing clients are dropped without a log.
  switch (client->state) {
    case ClientState::playing:
      return relay_received(server, *client, channel, bytes, length, now_ms);
    case ClientState::lobby:
      return lobby_message(server, *client, channel, bytes, length, now_ms);
    case ClientState::awaiting_name:
      return unnamed_message(server, *client, channel, bytes, length, now_ms);
    case ClientState::refused:
    case ClientState::closing:
      return;
  }
}

// True when the client's peer has acknowledged anything since its connect.
static bool acknowledged_since_connect(const Client &client) {
  // connect_known false counts as acknowledged. The signed difference survives the 32-bit clock
  // wrapping: connect_ms 4294967000 and lastReceiveTime 200 give 496, which is above 0.
  return !client.connect_known || static_cast<int32_t>(client.peer->lastReceiveTime - client.connect_ms) > 0;
}

// Why the client's connection is reset now, or "" when it may stay.
static std::string reset_reason(const Client &client, uint32_t now_ms) {
  // The first reason that matches wins. The unacknowledged deadline applies in any state.
  if (!acknowledged_since_connect(client) &&
      static_cast<int32_t>(now_ms - client.connect_ms) >= static_cast<int32_t>(UNACKNOWLEDGED_WAIT_MS))
    return "nothing acknowledged within " + std::to_string(UNACKNOWLEDGED_WAIT_MS) + " ms of its connect";
  // One deadline field serves awaiting_name's name wait and closing's CLOSE_WAIT_MS. A refused
  // client's close_at_ms is handled in lobby_sweep itself.
  bool due = static_cast<int32_t>(now_ms - client.close_at_ms) >= 0;
  if (client.state == ClientState::awaiting_name && due)
    return "no name given within " + std::to_string(NAME_WAIT_MS) + " ms";
  if (client.state == ClientState::closing && client.close_timed && due)
    return "its disconnect not acknowledged within " + std::to_string(CLOSE_WAIT_MS) + " ms";
  uint32_t silence = peer_silence_ms(client.peer, now_ms);
  // Silence above SILENCE_MAX_MS resets a client in any state.
  if (silence > SILENCE_MAX_MS) return "silent for " + std::to_string(silence) + " ms";
  return "";
}

void lobby_sweep(LobbyServer &server, uint32_t now_ms) {
  // Whatever ENet still holds for them goes with the reset, and no event will come: they are
  // forgotten at once, after the walk.
  std::vector<std::pair<uint64_t, std::string>> resets;
  // Resets are collected during the walk because forget_client erases from clients and would break
  // the iteration. close_client does not erase, so it may run inside the walk.
  for (auto &entry : server.clients) {
    Client &client = *entry.second;
    std::string why = reset_reason(client, now_ms);
    if (!why.empty()) {
      resets.push_back({client.id, why});
      continue;
    }
    // Each ping is one more chance for a live machine on a lossy link to show itself in time.
    if (!acknowledged_since_connect(client)) enet_peer_ping(client.peer);
    // close_client left close_timed false, so the first sweep to see a closing client starts its
    // CLOSE_WAIT_MS here, and a later sweep resets it once due.
    if (client.state == ClientState::closing && !client.close_timed) {
      client.close_timed = true;
      client.close_at_ms = now_ms + CLOSE_WAIT_MS;
    }
    // A refused client is kept until close_at_ms and then closed gracefully; the next sweep times
    // its close.
    if (client.state != ClientState::refused || static_cast<int32_t>(now_ms - client.close_at_ms) < 0) continue;
    log_event("closing #%llu: name refused", (unsigned long long)client.id);
    close_client(server, client);
  }
  for (const auto &reset : resets) {
    // Looked up again because the drop_backlogged after an earlier reset may already have
    // forgotten this one.
    Client *client = find_client(server, reset.first);
    if (!client) continue;
    forget_client(server, *client, reset.second);
    // Each one's news may put the others over: the total holds after each, not after them all.
    drop_backlogged(server);
  }
  // Run after the resets, so clients already forgotten are not dropped a second time.
  relay_roster_deadlines(server, now_ms);
  address_sweep(server, now_ms);
}

void lobby_shutdown(LobbyServer &server) {
  for (auto &entry : server.clients) {
    // Cleared first so the disconnect events that follow find no client, and the flush sends the
    // disconnects before the maps go.
    entry.second->peer->data = nullptr;
    enet_peer_disconnect(entry.second->peer, 0);
  }
  enet_host_flush(server.host);
  // The counts are logged before the clearing below.
  log_event("stopping: %zu connections closed, %zu games dropped", server.clients.size(), server.games.size());
  // Every index is cleared together, since each holds ids or counts that refer into clients and
  // games.
  server.clients.clear();
  server.games.clear();
  server.lobby.clear();
  server.names.clear();
  server.probes.clear();
  server.waiting_games.clear();
  server.backlogged.clear();
  server.users_by_address.clear();
  server.games_by_address.clear();
  server.addresses.clear();
  server.address_logs.clear();
  server.handshakes.clear();
}
