// The War Room lobby server: its records, limits and handlers.
#pragma once

#include <enet/enet.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

constexpr int LOBBY_DEFAULT_PORT = 36927;
constexpr const char *LOBBY_DEFAULT_BIND = "0.0.0.0";
constexpr int LOBBY_CHANNELS = 5;
constexpr int LOBBY_MAX_PEERS = 4095;  // the most ENet allows on one host
constexpr int LOBBY_DEFAULT_MAX_USERS = 4000;
constexpr int LOBBY_DEFAULT_MAX_GAMES = 1000;

constexpr size_t LOBBY_NAME_MAX = 8;  // what the game's name prompt allows
constexpr size_t LOBBY_CHAT_MAX = 200;  // what the game's input line holds
constexpr size_t LOBBY_MESSAGE_MAX = 1024;  // a lobby message above this is refused
constexpr size_t GAME_MESSAGE_MAX = 32768;  // a game message above this ends its sender's connection
constexpr size_t ENET_PACKET_MAX = 65536;  // ENet refuses larger packets before assembling them
constexpr size_t ENET_WAITING_MAX = 1 << 20;  // buffer space one peer may fill with fragments
constexpr int GAMES_LISTED_MAX = 32;  // waiting games sent in one game list

constexpr uint32_t NAME_WAIT_MS = 30000;  // a connection that names nobody in time is closed
// A live game services its connection every frame and acknowledges a ping within tens of
// milliseconds; a holder silent this long has gone quiet (Esc, or the end of a game).
constexpr uint32_t NAME_PROBE_MS = 1500;
constexpr uint32_t NAME_PROBE_PING_MS = 250;  // pings again while a probe runs
constexpr uint32_t PROBE_SERVICE_WAIT_MS = 10;  // the service wait while a probe runs
constexpr uint32_t REFUSED_LINGER_MS = 5000;  // time to read why a name was refused
constexpr uint32_t SWEEP_INTERVAL_MS = 250;
constexpr uint32_t REFUSAL_LOG_INTERVAL_MS = 1000;

constexpr size_t HOLD_MAX_MESSAGES = 1024;  // game messages kept for a machine without its roster; more end the sender's connection
constexpr size_t HOLD_MAX_BYTES = 1 << 20;

constexpr double CHAT_BURST = 5, CHAT_PER_SECOND = 1;
constexpr double REQUEST_BURST = 10, REQUEST_PER_SECOND = 2;
constexpr double GAME_BURST = 2000, GAME_PER_SECOND = 1000;
constexpr double GAME_BYTES_BURST = 1 << 20, GAME_BYTES_PER_SECOND = 256 * 1024;

enum class ClientState {
  awaiting_name,  // connected, asked for its name
  refused,        // name refused; closed after REFUSED_LINGER_MS
  lobby,          // named, in the War Room (maybe in a waiting game)
  playing,        // in a started game, relayed
  closing,        // disconnect sent; everything it sends is ignored
};

enum class RosterState { none, sent, delivered };

// Tokens refilled with time; a message spends one token (or its size).
struct RateBucket {
  double tokens = 0;
  double capacity = 0;
  double per_second = 0;
  uint32_t last_ms = 0;
};

struct HeldMessage {
  uint8_t channel;
  std::vector<uint8_t> bytes;
};

struct Client {
  uint64_t id = 0;
  ENetPeer *peer = nullptr;
  ClientState state = ClientState::awaiting_name;
  std::string address;
  std::string name;
  bool named = false;        // counted among the users
  uint32_t close_at_ms = 0;  // for awaiting_name and refused
  std::string wanted_name;     // while its name's holder is probed
  uint64_t probed_holder = 0;  // that holder's id, 0 for no probe
  uint32_t probe_start_ms = 0;
  uint32_t probe_ping_ms = 0;
  uint64_t game = 0;         // waiting or started game, 0 for none
  int lord = 0;              // 1 hosts, 2 to 4 joined; only while playing
  RosterState roster = RosterState::none;
  std::deque<HeldMessage> held;  // game messages waiting for the roster to arrive
  size_t held_bytes = 0;
  RateBucket chat, requests, game_messages, game_bytes;
  uint32_t refusal_logged_ms = 0;
  bool refusal_logged_once = false;
  uint32_t refusals_unlogged = 0;
};

struct Game {
  uint64_t id = 0;
  std::string name;
  int wanted = 0;
  bool started = false;
  std::vector<uint64_t> members;  // client ids in joining order, the creator first; 0 once gone
  std::vector<std::string> names;  // the lords' names, kept after they leave
};

struct LobbyServer {
  ENetHost *host = nullptr;
  int max_users = LOBBY_DEFAULT_MAX_USERS;
  int max_games = LOBBY_DEFAULT_MAX_GAMES;
  uint64_t next_client_id = 1;
  uint64_t next_game_id = 1;
  std::map<uint64_t, std::unique_ptr<Client>> clients;
  std::vector<uint64_t> lobby;                    // named users in the War Room, oldest first
  std::map<std::string, uint64_t> names;          // folded name -> client id, in the War Room or a game
  std::vector<uint64_t> probes;                   // newcomers waiting on a probe of their name's holder
  std::map<uint64_t, Game> games;
  std::map<std::string, uint64_t> waiting_games;  // folded name -> game id
  std::vector<uint64_t> rosters_arrived;          // filled while ENet services the host
  uint32_t last_sweep_ms = 0;
};

// lobby_wire.cpp: logging and sending
// Writes one time-stamped line to standard output and flushes it.
void log_event(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Logs a refused message of the client, at most once a second per client.
void log_refusal(Client &client, uint32_t now_ms, const char *what);
// Sends the bytes reliably on the channel; false when ENet refuses them.
bool send_bytes(ENetPeer *peer, uint8_t channel, const uint8_t *bytes, size_t length);
// Sends one packet of the bytes to every peer listed on channel 0.
void send_bytes_to_all(const std::vector<ENetPeer *> &peers, const std::vector<uint8_t> &bytes);
// A raw lobby message: the tag, a NUL, then each part followed by a NUL.
std::vector<uint8_t> raw_message(const char *tag, const std::vector<std::string> &parts);
// Sends a "NOTE" with the text on channel 0.
void send_note(ENetPeer *peer, const std::string &text);
// The text as valid UTF-8 without control characters: bad bytes become '?', controls blanks.
std::string clean_text(const std::string &text);
// The tag of the message when its first five bytes are a tag and a NUL, else "".
std::string message_tag(const uint8_t *bytes, size_t length);
// The name folded to lower case, so that names differing in case are one name.
std::string fold_name(const std::string &name);
// Takes one token (or cost) from the bucket; false when it is empty.
bool rate_take(RateBucket &bucket, uint32_t now_ms, double cost);
// A full bucket of the given size.
RateBucket rate_bucket(double capacity, double per_second, uint32_t now_ms);

// lobby_names.cpp: names, and probes of a name's quiet holder
// The raw "AUTH" answer: admits the name, refuses it with a note, or probes its holder first.
void name_given(LobbyServer &server, Client &client, const uint8_t *bytes, size_t length, uint32_t now_ms);
// Settles the probes whose holder has answered, has gone or has stayed silent too long.
void name_probes_check(LobbyServer &server, uint32_t now_ms);
// Frees the client's name for others.
void name_release(LobbyServer &server, Client &client);

// lobby_server.cpp: connections, the War Room and waiting games
void lobby_connected(LobbyServer &server, ENetPeer *peer, uint32_t now_ms);
void lobby_disconnected(LobbyServer &server, ENetPeer *peer);
void lobby_received(LobbyServer &server, ENetPeer *peer, uint8_t channel, const uint8_t *bytes,
                    size_t length, uint32_t now_ms);
// Closes connections whose name wait or refusal time is over.
void lobby_sweep(LobbyServer &server, uint32_t now_ms);
// Disconnects everyone for a clean stop.
void lobby_shutdown(LobbyServer &server);
// The client with the id, or null when it has gone.
Client *find_client(LobbyServer &server, uint64_t id);
// Frees the name, sends the disconnect after what is queued and ignores the client from now on.
void close_client(LobbyServer &server, Client &client);
// Takes the client out of the War Room, its waiting game or its started game, as its drop would.
void client_leave(LobbyServer &server, Client &client);
// Ends a connection for what the client did: leaves as a drop would, logs why, then closes.
void drop_client(LobbyServer &server, Client &client, const std::string &why);
// Forgets a connection that has gone quiet at once: leaves as a drop would and resets the peer.
void forget_client(LobbyServer &server, Client &client, const std::string &why);
// The peers of everyone in the War Room but the one with the id.
std::vector<ENetPeer *> lobby_peers(LobbyServer &server, uint64_t except);
// Takes the client out of the War Room's list (it keeps its name); others are told by lobby_tell_quit.
void lobby_remove(LobbyServer &server, Client &client);
// Tells everyone in the War Room that the name has left.
void lobby_tell_quit(LobbyServer &server, const std::string &name);

// lobby_relay.cpp: started games
// Hands the game's members their "REDY" and moves them out of the War Room.
void relay_start_game(LobbyServer &server, Game &game);
// A message from a member of a started game.
void relay_received(LobbyServer &server, Client &client, uint8_t channel, const uint8_t *bytes,
                    size_t length, uint32_t now_ms);
// A member of a started game has gone: the host hears "QUIT", or the host's going ends the game.
void relay_member_gone(LobbyServer &server, Client &client);
// Sends what was held for the clients whose roster has now arrived.
void relay_rosters_arrived(LobbyServer &server);
