// Names: the checks, admission to the War Room, and probes of a name's holder that has gone quiet.
//
// A game that leaves the War Room with Esc, or ends a network game, never says goodbye: its old
// connection just stops being serviced, and ENet would take up to 30 s to notice. When someone
// comes under a name that is held, the holder is pinged; a live game acknowledges as soon as it
// services its connection again and keeps its name, while one silent for 5 s since its last packet
// is let go (and told so) and the newcomer takes the name.
#include "server/lobby_server.h"

#include <algorithm>

#include "shell/packetbox.h"

// Why the name is not a name at all, or "" when its form is fine.
static std::string name_form_problem(const std::string &name) {
  if (name.empty()) return "A name is needed to enter the War Room.";
  if (name.size() > LOBBY_NAME_MAX) return "Names have at most 8 characters: come back under a shorter one.";
  // Other machines draw names with a font of printable ASCII, and bytes beyond it may not be text.
  for (char c : name)
    if (c < 32 || c > 126)
      return "Names are printable ASCII: letters, digits, signs and inner blanks only; come back under "
             "another name.";
  if (name.front() == ' ' || name.back() == ' ')
    return "Names hold letters, digits, signs and inner blanks only: no blank may begin or end one.";
  return "";
}

void name_release(LobbyServer &server, Client &client) {
  if (!client.named) return;
  client.named = false;
  auto it = server.names.find(fold_name(client.name));
  if (it != server.names.end() && it->second == client.id) server.names.erase(it);
  auto users = server.users_by_address.find(client.ip);
  if (users != server.users_by_address.end() && --users->second <= 0) server.users_by_address.erase(users);
}

uint32_t peer_silence_ms(const ENetPeer *peer, uint32_t now_ms) {
  int32_t silence = static_cast<int32_t>(now_ms - peer->lastReceiveTime);
  return silence > 0 ? static_cast<uint32_t>(silence) : 0;
}

// True when the address has as many named users as it may.
static bool address_full(LobbyServer &server, const Client &client) {
  auto users = server.users_by_address.find(client.ip);
  return users != server.users_by_address.end() && users->second >= server.users_per_address;
}

// Refuses the name with a note; the connection closes a little later, so the note can be read.
static void refuse_name(Client &client, const std::string &name, const std::string &problem, uint32_t now_ms,
                        bool logged = true) {
  send_note(client.peer, problem);
  send_note(client.peer, "This connection closes in 5 seconds.");
  client.state = ClientState::refused;
  client.close_at_ms = now_ms + REFUSED_LINGER_MS;
  if (logged)
    log_event("name refused #%llu '%s': %s", (unsigned long long)client.id, clean_text(name).c_str(),
              problem.c_str());
}

// Takes the client into the War Room under the name and tells the others.
static void admit_name(LobbyServer &server, Client &client, const std::string &name) {
  client.name = name;
  client.state = ClientState::lobby;
  client.named = true;
  server.lobby.push_back(client.id);
  server.names[fold_name(name)] = client.id;
  server.users_by_address[client.ip]++;
  std::vector<uint8_t> ok = raw_message("AUOK", {});
  send_bytes(client.peer, 0, ok.data(), ok.size());
  send_bytes_to_all(lobby_peers(server, client.id), raw_message("JOIN", {name}));
  log_event("name #%llu %s", (unsigned long long)client.id, name.c_str());
}

// Pings the holder and holds the newcomer's answer until the holder shows whether it is live.
static void start_probe(LobbyServer &server, Client &client, Client &holder, const std::string &name,
                        uint32_t now_ms) {
  client.wanted_name = name;
  client.probed_holder = holder.id;
  client.probe_start_ms = now_ms;
  client.probe_ping_ms = now_ms;
  enet_peer_ping(holder.peer);
  enet_peer_timeout(holder.peer, 0, PROBE_ENET_TIMEOUT_MS, 0);
  server.probes.push_back(client.id);
  log_event("name %s of #%llu asked for by #%llu: probing its holder", name.c_str(),
            (unsigned long long)holder.id, (unsigned long long)client.id);
}

// Lets the silent holder of a name go, telling it, so that a newcomer may have the name.
static void let_go(LobbyServer &server, Client &holder, uint32_t now_ms) {
  forget_client(server, holder, "silent for " + std::to_string(peer_silence_ms(holder.peer, now_ms)) +
                                    " ms while its name was asked for");
}

// Admits, refuses or probes for the name, as things stand now.
static void settle_name(LobbyServer &server, Client &client, const std::string &name, uint32_t now_ms) {
  std::string problem = name_form_problem(name);
  if (!problem.empty()) return refuse_name(client, name, problem, now_ms);
  auto held = server.names.find(fold_name(name));
  Client *holder = held == server.names.end() ? nullptr : find_client(server, held->second);
  // A holder already silent long enough is let go by the probe's first look, in this same pass.
  if (holder) return start_probe(server, client, *holder, name, now_ms);
  if (static_cast<int>(server.names.size()) >= server.max_users)
    return refuse_name(client, name, "The War Room is full: try again later.", now_ms);
  if (address_full(server, client))
    return refuse_name(client, name, "Too many players from your address: at most " +
                                         std::to_string(server.users_per_address) +
                                         " at once; try again when one has left.", now_ms);
  // Logged by the address's own throttle.
  if (!address_name_allowed(server, client.ip, now_ms))
    return refuse_name(client, name, "Too many new names from your address just now: try again in a few seconds.",
                       now_ms, false);
  admit_name(server, client, name);
}

void name_given(LobbyServer &server, Client &client, const uint8_t *bytes, size_t length, uint32_t now_ms) {
  if (client.probed_holder) {
    log_refusal(client, now_ms, "a second name while the first is being settled");
    return;
  }
  size_t end = 5;
  while (end < length && bytes[end] != 0) end++;
  settle_name(server, client, std::string(reinterpret_cast<const char *>(bytes) + 5, end - 5), now_ms);
}

// True when the holder has acknowledged anything since the probe started.
static bool holder_answered(const Client &holder, uint32_t probe_start_ms) {
  return static_cast<int32_t>(holder.peer->lastReceiveTime - probe_start_ms) > 0;
}

// Settles one newcomer's probe when it can be; true once it is settled.
static bool probe_settle(LobbyServer &server, Client &client, uint32_t now_ms) {
  Client *holder = find_client(server, client.probed_holder);
  bool holds = holder && holder->named && fold_name(holder->name) == fold_name(client.wanted_name);
  std::string name = client.wanted_name;
  if (holds && holder_answered(*holder, client.probe_start_ms)) {
    client.probed_holder = 0;
    enet_peer_timeout(holder->peer, 0, 0, 0);  // ENet's own time-outs again
    const char *where = holder->state == ClientState::playing ? " is in a game just now" : " is already in the War Room";
    refuse_name(client, name, "The name " + name + where + ": come back under another name.", now_ms);
    return true;
  }
  if (holds && peer_silence_ms(holder->peer, now_ms) < NAME_SILENCE_MS) {
    if (now_ms - client.probe_ping_ms >= NAME_PROBE_PING_MS) {
      client.probe_ping_ms = now_ms;
      enet_peer_ping(holder->peer);
    }
    return false;
  }
  // Silent long enough (told, and let go), or gone: the name is settled afresh.
  if (holds) let_go(server, *holder, now_ms);
  client.probed_holder = 0;
  settle_name(server, client, name, now_ms);
  return true;
}

void name_probes_check(LobbyServer &server, uint32_t now_ms) {
  if (server.probes.empty()) return;
  std::vector<uint64_t> probes;
  probes.swap(server.probes);
  for (uint64_t id : probes) {
    Client *client = find_client(server, id);
    if (!client || client->state != ClientState::awaiting_name || !client->probed_holder) continue;
    // A settled probe may start a new one (the name went to another newcomer meanwhile).
    if (!probe_settle(server, *client, now_ms)) server.probes.push_back(id);
  }
}
