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
// One address (a machine, or a house behind one router) gets a share, so a stranger cannot fill the server.
constexpr int LOBBY_DEFAULT_PER_ADDRESS = 16;  // connections and named users from one IP address
constexpr int LOBBY_DEFAULT_GAMES_PER_ADDRESS = 8;
// New connections and new names from one address: a household or a LAN party may all come at once,
// then about one a second, so that coming and going cannot flood the War Room with its news.
constexpr int LOBBY_DEFAULT_ADDRESS_BURST = 16;
constexpr int LOBBY_DEFAULT_ADDRESS_RATE = 1;  // a second, after the burst
// A handshake gets as long as ENet gives it (about 31.5 s unanswered), so that a slow or lossy link
// gets in. Only a connect that finds every slot taken makes the oldest unfinished handshake give up
// its slot, as a kernel's connection backlog does: a flood of half-open connects then shortens a
// handshake's life to about the free slots over the flood's rate (1 s at 4,000 a second on an empty
// server) and never takes a completed connection's slot. The slots are looked at this often for the
// handshakes' ages and the times they began.
constexpr uint32_t HANDSHAKE_CHECK_MS = 25;
// ENet takes a round trip of at least 1 ms, and reads its clock a moment apart from the server's.
constexpr uint32_t HANDSHAKE_ROUND_TRIP_SLACK_MS = 2;
// A machine of a started game that has not asked for its roster by then never will: what it is
// sent would be held for it for good.
constexpr uint32_t ROSTER_WAIT_MS = 30000;
// Lines about one address come at most once a second, with a count of the ones held back; lines about
// all addresses together at most this many a second, so that forged sources cannot flood the log.
// Addresses with completed connections, the ones players use, have a budget of the same size apart:
// a flood forged from other addresses cannot spend it. So at most 2 * 32 lines at once, then
// 2 * 16 a second, and the line of the counts held back for other addresses once a second.
constexpr uint32_t ADDRESS_LOG_INTERVAL_MS = 1000;
constexpr double ADDRESS_LINES_BURST = 32, ADDRESS_LINES_PER_SECOND = 16;
// Addresses whose held-back lines are counted one by one; addresses with connections may come on top,
// at most one for each of ENet's slots.
constexpr size_t ADDRESS_LOGS_MAX = 4096;

constexpr size_t LOBBY_NAME_MAX = 8;  // what the game's name prompt allows
constexpr size_t LOBBY_CHAT_MAX = 200;  // what the game's input line holds
constexpr size_t LOBBY_MESSAGE_MAX = 1024;  // a lobby message above this is refused
constexpr size_t ENET_PACKET_MAX = 65536;  // ENet refuses larger packets before assembling them
// The game takes no packet above ENet's limit, so the relay passes whatever it could take; above it
// ends its sender's connection.
constexpr size_t GAME_MESSAGE_MAX = ENET_PACKET_MAX;
constexpr size_t ENET_WAITING_MAX = 1 << 20;  // buffer space one peer may fill with fragments
constexpr int GAMES_LISTED_MAX = 32;  // waiting games sent in one game list

constexpr uint32_t NAME_WAIT_MS = 30000;  // a connection that names nobody in time is closed
// A live game may stop servicing its connection for seconds (CTRL held on the orders screen, a
// hiccup of the link); a holder silent this long since its last packet has gone (Esc, the end of a
// game). ENet's own time-out starts at the same 5 s.
constexpr uint32_t NAME_SILENCE_MS = 5000;
// While a probe runs, ENet may not drop the holder before the probe lets it go and tells it.
constexpr uint32_t PROBE_ENET_TIMEOUT_MS = NAME_SILENCE_MS + 2000;
constexpr uint32_t NAME_PROBE_PING_MS = 250;  // pings again while a probe runs
constexpr uint32_t PROBE_SERVICE_WAIT_MS = 10;  // the service wait while a probe runs
constexpr uint32_t REFUSED_LINGER_MS = 5000;  // time to read why a name was refused
constexpr uint32_t SWEEP_INTERVAL_MS = 250;
// A connection that has acknowledged nothing since its connect is reset this long after it: ENet
// has no cookie, so its handshake may come from a sender that never reads what goes to the source
// it names, and ENet would keep it for 30 s, or minutes with a forged round trip. An honest machine
// acknowledges "AUTH" a round trip after its connect. On a link of 300 ms each way that loses 25 %
// each way, one copy is acknowledged in time with a chance of 0.75 * 0.75 = 0.56, and ENet resends
// "AUTH" only 1.8 s and 5.4 s after the first (its first time-out is the handshake's round trip
// plus four times its variance, 600 + 4 * 300 ms, then it doubles): by 5 s 19 % of such machines
// would have acknowledged nothing, and still 8 % by 13 s. So while it waits the connection is
// pinged at every sweep: by 5 s about 30 pings, resent pings and copies of "AUTH" have had their
// time to be answered, and all of them lost is a chance of 0.44^30, below 10^-10 (at 20 % loss,
// 10^-13).
constexpr uint32_t UNACKNOWLEDGED_WAIT_MS = 5000;
// A closing connection whose disconnect has not completed by then is reset: one datagram tells
// the machine, and its record and queue go at once. ENet's disconnect waits for every queued
// packet to be acknowledged, so one that never acknowledges would keep its slot and its queue until
// ENet's own time-out. An honest machine has read what it was told (a refused name's note came 5 s
// before) and acknowledges the disconnect within a round trip or a resend of it.
constexpr uint32_t CLOSE_WAIT_MS = 5000;
// A connection silent this long is reset, whatever its round trip: ENet's own longest time-out,
// which ENet applies only when a resend falls due, and a forged round trip of 30 s puts the first
// resend 98 s away.
constexpr uint32_t SILENCE_MAX_MS = 30000;
constexpr uint32_t REFUSAL_LOG_INTERVAL_MS = 1000;

// Game messages kept for a joined machine without its roster, all from its host; more end the
// joined machine's connection. Sized from the budgets below so that a machine whose roster is 10 s
// late loses nothing to what other lords make its host send.
constexpr size_t HOLD_MAX_MESSAGES = 4400;
constexpr size_t HOLD_MAX_BYTES = 1 << 20;
// A host without its roster keeps for each joined lord a share of its own: a lord over its share is
// the one whose connection ends, never the host. A share holds 10 s of the lord's full budget (200 +
// 10 * 50 messages, 16 + 10 * 4 KiB), so a host whose roster is 10 s late loses nothing.
constexpr size_t HOST_HOLD_SHARE_MESSAGES = 1024;
constexpr size_t HOST_HOLD_SHARE_BYTES = 64 * 1024;

// What one sent packet costs while ENet keeps it: its bytes plus about the packet's and the
// command's own records, so that floods of small packets count too.
constexpr size_t PACKET_OVERHEAD_BYTES = 128;
// The most a client may leave unacknowledged. The largest legitimate backlog is a full hold handed
// over at once when the roster arrives (1 MiB and 4400 * 128 bytes of records) plus a turn start's
// lists (about 64 KiB); a client further behind than this is not reading and ends.
constexpr size_t BACKLOG_MAX_BYTES = 2 << 20;
static_assert(HOLD_MAX_BYTES + HOLD_MAX_MESSAGES * PACKET_OVERHEAD_BYTES + 64 * 1024 < BACKLOG_MAX_BYTES,
              "a joined machine's hold and a turn start fit its backlog");
// What all clients together may have kept for them, sent and not yet acknowledged or held for a
// roster, each message counted with PACKET_OVERHEAD_BYTES. Past it the clients with the most kept
// go first, so that the server's memory stays within this and its fixed records whatever arrives:
// forged named users that never acknowledge would each keep every "JOIN" and "QUIT" of the War
// Room until they go, and there is no end to new ones. The largest legitimate traffic stays far
// below it: a turn start is about 190 KB to each of a game's 3 joined lords and leaves the backlog
// within a few round trips, so 64 MiB keeps the turn starts of 110 games at the very same moment
// (1 in 9 of 1000 games, every one of 50), besides 4000 users' War Room news (a chat line to all of
// them costs about 1.4 MB) and the holds of late rosters (at most about 5 MiB a game). ENet's and
// the allocator's records of the smallest messages take about 1.5 times what is counted for them:
// the server stays within about 100 MB besides its fixed 5 MB.
constexpr size_t KEPT_MAX_BYTES = 64 << 20;

constexpr double CHAT_BURST = 5, CHAT_PER_SECOND = 1;
constexpr double REQUEST_BURST = 10, REQUEST_PER_SECOND = 2;
// Game relay budgets by role. The host answers each joined message with at most 2 messages of at
// most 63 bytes ("PONG" and "TALK", "DONE" or "QUIT"), and a game has at most 3 joined lords:
// 3 * 2 * 200 = 1200 < 4000 at once, 3 * 2 * 50 = 300 < 1000 a second, and their bytes (1200 * 63,
// 300 * 63 a second) far inside the host's; so no joined lord can push its host over. A person at
// the keys sends a few messages a second. The host's largest legitimate traffic, a turn start
// (3 army lists of up to 10 + 30 * 2000 = 60010 bytes, castles and "MOVE", about 190 KB), fits
// its byte burst five times over. The end of a march may remove every army at once, one "ADED"
// each (up to the game's 2000), with the next turn start right behind: the message burst holds two
// such ends.
constexpr double JOINED_GAME_BURST = 200, JOINED_GAME_PER_SECOND = 50;
constexpr double JOINED_GAME_BYTES_BURST = 16 * 1024, JOINED_GAME_BYTES_PER_SECOND = 4 * 1024;
constexpr double HOST_GAME_BURST = 4000, HOST_GAME_PER_SECOND = 1000;
constexpr double HOST_GAME_BYTES_BURST = 1 << 20, HOST_GAME_BYTES_PER_SECOND = 256 * 1024;
static_assert(JOINED_GAME_BURST + 10 * JOINED_GAME_PER_SECOND <= HOST_HOLD_SHARE_MESSAGES &&
                  JOINED_GAME_BYTES_BURST + 10 * JOINED_GAME_BYTES_PER_SECOND <= HOST_HOLD_SHARE_BYTES,
              "a host's hold keeps 10 s of each joined lord's budget");
// The host's whole hold, three shares with their records, is sent at once when its roster arrives.
static_assert(3 * (HOST_HOLD_SHARE_BYTES + HOST_HOLD_SHARE_MESSAGES * PACKET_OVERHEAD_BYTES) < BACKLOG_MAX_BYTES,
              "a host's hold fits its backlog");
// What reaches a joined machine from its host in the first 10 s of a game. The host answers each
// message of its 3 joined lords with at most 2 messages of at most 63 bytes, on channel 1, so to
// every joined machine: 3 * 2 * (200 + 10 * 50) = 4200 messages, 264600 bytes. Its own traffic:
// the game's start and map (one message under 1 KiB), a turn start (castles, "ARST", an army list
// of up to 60010 bytes, "MOVE") and its own "DONE": 16 messages and 64 KiB leave room.
constexpr double HOST_ANSWERS_PER_JOINED_MESSAGE = 2, HOST_ANSWER_BYTES_MAX = 63, GAME_JOINED_LORDS_MAX = 3;
constexpr double HOST_START_MESSAGES = 16, HOST_START_BYTES = 64 * 1024;
constexpr double JOINED_ANSWERS_IN_10_S =
    GAME_JOINED_LORDS_MAX * HOST_ANSWERS_PER_JOINED_MESSAGE * (JOINED_GAME_BURST + 10 * JOINED_GAME_PER_SECOND);
static_assert(JOINED_ANSWERS_IN_10_S + HOST_START_MESSAGES <= HOLD_MAX_MESSAGES &&
                  JOINED_ANSWERS_IN_10_S * HOST_ANSWER_BYTES_MAX + HOST_START_BYTES <= HOLD_MAX_BYTES,
              "a joined machine's hold keeps 10 s of what its lords may make its host send, and the host's own");
// A whole game's holds, three joined machines' and the host's, are a small part of the total.
static_assert(GAME_JOINED_LORDS_MAX * (HOLD_MAX_BYTES + HOLD_MAX_MESSAGES * PACKET_OVERHEAD_BYTES) +
                      3 * (HOST_HOLD_SHARE_BYTES + HOST_HOLD_SHARE_MESSAGES * PACKET_OVERHEAD_BYTES) <
                  KEPT_MAX_BYTES / 8,
              "the holds of one game fit the total many times over");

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
  uint32_t ip = 0;           // the address without its port, as ENet holds it
  std::string name;
  bool named = false;        // counted among the users
  uint32_t close_at_ms = 0;  // for awaiting_name, refused, and closing once close_timed
  bool close_timed = false;  // a closing client's close_at_ms is set, by the sweep after its close
  uint32_t connect_ms = 0;   // the peer's last acknowledgement at its connect, once connect_known
  bool connect_known = false;
  std::string wanted_name;     // while its name's holder is probed
  uint64_t probed_holder = 0;  // that holder's id, 0 for no probe
  uint32_t probe_start_ms = 0;
  uint32_t probe_ping_ms = 0;
  uint64_t game = 0;         // waiting or started game, 0 for none
  int lord = 0;              // 1 hosts, 2 to 4 joined; only while playing
  RosterState roster = RosterState::none;
  uint32_t started_ms = 0;   // when its game started, for the roster's deadline
  std::deque<HeldMessage> held;  // game messages waiting for the roster to arrive
  // What is held by channel: a host's channel r carries lord r's messages, each lord its own share.
  size_t held_on[LOBBY_CHANNELS] = {};
  size_t held_bytes_on[LOBBY_CHANNELS] = {};
  RateBucket chat, requests, game_messages, game_bytes;
  uint32_t refusal_logged_ms = 0;
  bool refusal_logged_once = false;
  uint32_t refusals_unlogged = 0;
  size_t backlog_bytes = 0;    // sent packets ENet has not yet released, each with its overhead
  size_t backlog_packets = 0;
  bool backlog_over = false;   // marked to be dropped once the event is handled
};

struct Game {
  uint64_t id = 0;
  std::string name;
  int wanted = 0;
  bool started = false;
  std::vector<uint64_t> members;  // client ids in joining order, the creator first; 0 once gone
  std::vector<std::string> names;  // the lords' names, kept after they leave
  uint32_t maker_ip = 0;
};

// What one address has open, and its rates of new connections and names.
struct AddressRecord {
  int connections = 0;  // completed connections with a client
  RateBucket connects, names;
};

enum AddressEvent {
  ADDRESS_OVER_CONNECTIONS,   // a connect or connection over the address's count, refused
  ADDRESS_CONNECT_OVER_RATE,  // a connect or connection over the address's rate, refused
  ADDRESS_NAME_OVER_RATE,     // a name over the address's rate, refused
  ADDRESS_HALF_OPEN,          // the oldest unfinished handshake, let go for a connect that found the slots full
  ADDRESS_NO_SESSION_CHECK,   // a connect whose peer id would turn off ENet's session check, not answered
  ADDRESS_ROUND_TRIP,         // a connection whose handshake's round trip is longer than the handshake, let go
  ADDRESS_EVENTS
};

// Lines about one address held back since the last one written.
struct AddressLog {
  uint32_t logged_ms = 0;
  uint32_t held[ADDRESS_EVENTS] = {};
};

// A handshake seen unfinished by a look at ENet's slots, by its slot. Its connect id, address and port
// tell it from a later handshake in the same slot: a slot may be freed and taken again between looks.
struct HandshakeSeen {
  bool pending = false;  // seen unfinished, and its slot not yet seen free
  uint32_t connect_id = 0;
  uint32_t ip = 0;
  uint16_t port = 0;
  uint32_t since_ms = 0;        // the look that first saw it: its age
  uint32_t began_after_ms = 0;  // the look before that one: the handshake began after it
};

struct LobbyServer {
  ENetHost *host = nullptr;
  int max_users = LOBBY_DEFAULT_MAX_USERS;
  int max_games = LOBBY_DEFAULT_MAX_GAMES;
  int users_per_address = LOBBY_DEFAULT_PER_ADDRESS;
  int games_per_address = LOBBY_DEFAULT_GAMES_PER_ADDRESS;
  int connections_per_address = LOBBY_DEFAULT_PER_ADDRESS;
  double address_burst = LOBBY_DEFAULT_ADDRESS_BURST;
  double address_per_second = LOBBY_DEFAULT_ADDRESS_RATE;
  uint64_t next_client_id = 1;
  uint64_t next_game_id = 1;
  std::map<uint64_t, std::unique_ptr<Client>> clients;
  std::vector<uint64_t> lobby;                    // named users in the War Room, oldest first
  std::map<std::string, uint64_t> names;          // folded name -> client id, in the War Room or a game
  std::vector<uint64_t> probes;                   // newcomers waiting on a probe of their name's holder
  std::map<uint64_t, Game> games;
  std::map<std::string, uint64_t> waiting_games;  // folded name -> game id
  std::vector<uint64_t> rosters_arrived;          // filled while ENet services the host
  std::vector<uint64_t> backlogged;               // clients over their backlog, dropped after the event
  size_t kept_bytes = 0;                          // every client's backlog and held messages, as counted
  std::map<uint32_t, int> users_by_address;       // named users per IP address
  std::map<uint32_t, int> games_by_address;       // games per maker's IP address
  std::map<uint32_t, AddressRecord> addresses;    // addresses with connections, or whose rates refill
  std::map<uint32_t, AddressLog> address_logs;    // addresses with lines logged in the last second
  RateBucket address_lines;                       // lines about addresses without connections, together
  RateBucket player_lines;                        // lines about addresses with connections, together
  uint32_t address_lines_unlogged[ADDRESS_EVENTS] = {};
  std::vector<HandshakeSeen> handshakes;          // by ENet peer slot
  uint32_t handshakes_checked_ms = 0;             // the last look at the slots
  uint32_t others_logged_ms = 0;
  uint32_t last_sweep_ms = 0;
};

// lobby_wire.cpp: logging and sending
// Writes one time-stamped line to standard output and flushes it.
void log_event(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Logs a refused message of the client, at most once a second per client.
void log_refusal(Client &client, uint32_t now_ms, const char *what);
// Counts the backlogs of this server's clients from now on (null: of none).
void wire_count_for(LobbyServer *server);
// Sends the bytes reliably on the channel, counted in the client's backlog; false when ENet refuses
// them or the client is already over its backlog. A roster's arrival is reported in rosters_arrived.
bool send_bytes(ENetPeer *peer, uint8_t channel, const uint8_t *bytes, size_t length, bool roster = false);
// Sends a packet of its own with the bytes to every peer listed on channel 0, so each is counted.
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
// What is kept for the client: its backlog, and its held messages each with PACKET_OVERHEAD_BYTES.
size_t client_kept_bytes(const Client &client);
// The client with the most kept for it, or null when nothing is kept for anyone.
Client *kept_largest(LobbyServer &server);
// Takes one token (or cost) from the bucket; false when it is empty.
bool rate_take(RateBucket &bucket, uint32_t now_ms, double cost);
// A full bucket of the given size.
RateBucket rate_bucket(double capacity, double per_second, uint32_t now_ms);

// lobby_names.cpp: names, and probes of a name's quiet holder
// How long the peer has been silent: the time since its last acknowledgement reached the host.
uint32_t peer_silence_ms(const ENetPeer *peer, uint32_t now_ms);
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
// Closes connections whose refusal time is over; resets those that have acknowledged nothing since
// their connect for UNACKNOWLEDGED_WAIT_MS (pinging them meanwhile), named nobody for NAME_WAIT_MS,
// left a close unacknowledged for CLOSE_WAIT_MS or been silent for SILENCE_MAX_MS.
void lobby_sweep(LobbyServer &server, uint32_t now_ms);
// What an event leaves to do: held messages for rosters that arrived, then drops of the clients
// over their backlog and, while all together are over KEPT_MAX_BYTES, of those with the most kept
// (never during a broadcast or inside ENet's release of a packet).
void lobby_settle(LobbyServer &server);
// Forgets the game and its share of its maker's address.
void game_erase(LobbyServer &server, uint64_t id);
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
// Lets a connection go at once: leaves as a drop would, sends the disconnect and frees its queue.
void forget_client(LobbyServer &server, Client &client, const std::string &why);
// The peers of everyone in the War Room but the one with the id.
std::vector<ENetPeer *> lobby_peers(LobbyServer &server, uint64_t except);
// Takes the client out of the War Room's list (it keeps its name); others are told by lobby_tell_quit.
void lobby_remove(LobbyServer &server, Client &client);
// Tells everyone in the War Room that the name has left.
void lobby_tell_quit(LobbyServer &server, const std::string &name);

// lobby_address.cpp: what one address may take, and lines logged about it
// Refuses connects, before ENet gives them a slot, from addresses of this server that may have no new
// connection now (null: none); installs the check on the server's host.
void address_watch(LobbyServer *server);
// True when the datagram, as it came off the socket, asks to start a handshake.
bool address_datagram_is_connect(const uint8_t *bytes, size_t length);
// Counts the completed connection against its address; false when it is over the address's count or
// rate, when it has been closed at once.
bool address_connection_allowed(LobbyServer &server, ENetPeer *peer, uint32_t now_ms);
// A connection of the address no longer counts for it.
void address_connection_gone(LobbyServer &server, uint32_t ip);
// Takes one of the address's new names; false, logged, when it is over the rate.
bool address_name_allowed(LobbyServer &server, uint32_t ip, uint32_t now_ms);
// Looks at ENet's slots (at most every HANDSHAKE_CHECK_MS): when each unfinished handshake was first
// seen, and after which look it began.
void address_handshakes_check(LobbyServer &server, uint32_t now_ms);
// False, when the connection has been let go at once and logged, for a handshake round trip longer
// than its handshake has existed: a forged acknowledgement, which would leave ENet keeping the peer
// for minutes.
bool address_round_trip_plausible(LobbyServer &server, ENetPeer *peer, uint32_t now_ms);
// Logs the event about the address, or counts it when a line about it was written within the second.
void address_log(LobbyServer &server, uint32_t ip, uint32_t now_ms, AddressEvent event);
// Writes the counts held back a second ago and forgets addresses whose rates have refilled.
void address_sweep(LobbyServer &server, uint32_t now_ms);

// lobby_relay.cpp: started games
// Hands the game's members their "REDY" and moves them out of the War Room.
void relay_start_game(LobbyServer &server, Game &game, uint32_t now_ms);
// A message from a member of a started game.
void relay_received(LobbyServer &server, Client &client, uint8_t channel, const uint8_t *bytes,
                    size_t length, uint32_t now_ms);
// A member of a started game has gone: the host hears "QUIT", or the host's going ends the game.
void relay_member_gone(LobbyServer &server, Client &client);
// Forgets everything held for the client, and its part of the server's total.
void hold_clear(LobbyServer &server, Client &client);
// Sends what was held for the clients whose roster has now arrived.
void relay_rosters_arrived(LobbyServer &server);
// Cuts off the machines of started games that have not asked for their roster within ROSTER_WAIT_MS.
void relay_roster_deadlines(LobbyServer &server, uint32_t now_ms);
