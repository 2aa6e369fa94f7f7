// kestmoor-lobby: the War Room lobby server and game relay.
#include <enet/enet.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/lobby_server.h"

constexpr int EVENTS_PER_PASS = 4096;      // events handled before the timers get their turn
constexpr int SOCKET_BUFFER_BYTES = 4 << 20;  // room for bursts to and from many peers (the system may cap it)

// The run loop reads this flag once per pass, and the handler only writes it. sig_atomic_t is the
// type a signal handler may portably write.
static volatile sig_atomic_t stop_requested = 0;

static void on_stop_signal(int) { stop_requested = 1; }

// The defaults come from the header's constants. main copies each value into the LobbyServer
// before the host is made.
struct Options {
  std::string bind = LOBBY_DEFAULT_BIND;
  int port = LOBBY_DEFAULT_PORT;
  int max_users = LOBBY_DEFAULT_MAX_USERS;
  int max_games = LOBBY_DEFAULT_MAX_GAMES;
  int per_address = LOBBY_DEFAULT_PER_ADDRESS;
  int users_per_address = 0;  // 0: as many as per_address
  int games_per_address = LOBBY_DEFAULT_GAMES_PER_ADDRESS;
  int address_burst = LOBBY_DEFAULT_ADDRESS_BURST;
  int address_rate = LOBBY_DEFAULT_ADDRESS_RATE;
};

static void print_usage(FILE *out) {
  fprintf(out,
          "Usage: kestmoor-lobby [--bind ADDRESS] [--port PORT] [--max-users N] [--max-games N]\n"
          "                      [--per-address N] [--users-per-address N] [--games-per-address N]\n"
          "                      [--address-burst N] [--address-rate N]\n"
          "\n"
          "Runs the War Room: the lobby where Kestmoor players meet, chat and make games,\n"
          "and the relay that carries each started game between its machines (ENet, UDP).\n"
          "\n"
          "  --bind ADDRESS   address or host name to listen on (default %s: every\n"
          "                   address of this machine, so players elsewhere can reach it;\n"
          "                   use 127.0.0.1 to accept this machine alone)\n"
          "  --port PORT      UDP port (default %d, the port the game uses)\n"
          "  --max-users N    most named users at once, in the War Room or playing\n"
          "                   (default %d, at most %d)\n"
          "  --max-games N    most games at once, waiting or started (default %d)\n"
          "  --per-address N  most connections, and most named users, from one IP address\n"
          "                   (default %d); a connect over it is not answered\n"
          "  --users-per-address N\n"
          "                   most named users from one IP address (default: as --per-address)\n"
          "  --games-per-address N\n"
          "                   most games made from one IP address at once (default %d)\n"
          "  --address-burst N\n"
          "                   new connections, and new names, that one IP address may\n"
          "                   make at once (default %d)\n"
          "  --address-rate N then that many a second (default %d); a connect over the\n"
          "                   rate is not answered, a name over it is refused\n"
          "  --help           this text\n"
          "\n"
          "A connect's handshake may take as long as ENet allows (about 30 s), for slow\n"
          "links. When every one of the server's %d slots is taken, a new connect takes\n"
          "the slot of the oldest unfinished handshake, which is told it was let go.\n"
          "\n"
          "Players point the game at the server with config.ini:\n"
          "  [network]\n"
          "  server = ADDRESS-OF-THIS-MACHINE\n"
          "\n"
          "Each event goes to standard output as one line. SIGINT or SIGTERM stops the\n"
          "server cleanly, disconnecting everyone.\n",
          LOBBY_DEFAULT_BIND, LOBBY_DEFAULT_PORT, LOBBY_DEFAULT_MAX_USERS, LOBBY_MAX_PEERS - 16,
          LOBBY_DEFAULT_MAX_GAMES, LOBBY_DEFAULT_PER_ADDRESS, LOBBY_DEFAULT_GAMES_PER_ADDRESS,
          LOBBY_DEFAULT_ADDRESS_BURST, LOBBY_DEFAULT_ADDRESS_RATE, LOBBY_MAX_PEERS);
}

// The number in text when it is a whole number from low to high; -1 otherwise.
static int parse_number(const char *text, int low, int high) {
  char *end = nullptr;
  // strtol turns an out-of-range value into LONG_MAX or LONG_MIN, which the range test then
  // refuses. For example, "70000" for --port gives -1 because it is above 65535.
  long value = strtol(text, &end, 10);
  // An empty string and trailing text such as "12x" are both refused.
  if (!*text || *end || value < low || value > high) return -1;
  return static_cast<int>(value);
}

// Fills the options; returns 0 to run, 1 after --help, 2 on a bad command line.
static int parse_options(int argc, char **argv, Options &options) {
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (!strcmp(arg, "--help") || !strcmp(arg, "-h")) {
      print_usage(stdout);
      return 1;
    }
    // A flag given as the last argument has no value, so --bind falls through to the error below,
    // and a numeric flag fails the value test.
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    int *number = nullptr;
    // Every number must be at least 1. An unknown flag leaves number null and is refused with the
    // usage text.
    int low = 1, high = 0;
    if (!strcmp(arg, "--bind") && value) {
      options.bind = value;
      i++;
      continue;
    }
    if (!strcmp(arg, "--port")) number = &options.port, high = 65535;
    if (!strcmp(arg, "--max-users")) number = &options.max_users, high = LOBBY_MAX_PEERS - 16;
    if (!strcmp(arg, "--max-games")) number = &options.max_games, high = 1000000;
    if (!strcmp(arg, "--per-address")) number = &options.per_address, high = LOBBY_MAX_PEERS;
    if (!strcmp(arg, "--users-per-address")) number = &options.users_per_address, high = LOBBY_MAX_PEERS;
    if (!strcmp(arg, "--games-per-address")) number = &options.games_per_address, high = 1000000;
    if (!strcmp(arg, "--address-burst")) number = &options.address_burst, high = 1000000;
    if (!strcmp(arg, "--address-rate")) number = &options.address_rate, high = 1000000;
    if (!number || !value || parse_number(value, low, high) < 0) {
      fprintf(stderr, "kestmoor-lobby: bad argument '%s'%s%s\n", arg, value ? " " : "", value ? value : "");
      print_usage(stderr);
      return 2;
    }
    *number = parse_number(value, low, high);
    i++;
  }
  return 0;
}

// Creates the listening host; null when the address is bad or the port is taken.
static ENetHost *listen_on(const Options &options) {
  ENetAddress address;
  // These two spellings take every local address without a lookup. Any other text goes to
  // enet_address_set_host, which may resolve a host name.
  if (options.bind == "0.0.0.0" || options.bind == "*") {
    address.host = ENET_HOST_ANY;
  } else if (enet_address_set_host(&address, options.bind.c_str()) != 0) {
    return nullptr;
  }
  address.port = static_cast<enet_uint16>(options.port);
  // The host has LOBBY_MAX_PEERS slots. The two zero bandwidth arguments leave ENet's incoming and
  // outgoing rates unlimited.
  ENetHost *host = enet_host_create(&address, LOBBY_MAX_PEERS, LOBBY_CHANNELS, 0, 0);
  if (!host) return nullptr;
  enet_socket_set_option(host->socket, ENET_SOCKOPT_RCVBUF, SOCKET_BUFFER_BYTES);
  enet_socket_set_option(host->socket, ENET_SOCKOPT_SNDBUF, SOCKET_BUFFER_BYTES);
  host->maximumPacketSize = ENET_PACKET_MAX;
  host->maximumWaitingData = ENET_WAITING_MAX;
  // ENet would count half-open connects against their address, and their source may be forged: the
  // server counts completed connections itself.
  host->duplicatePeers = ENET_PROTOCOL_MAXIMUM_PEER_ID;
  return host;
}

// Each event is stamped with its own time. A received packet is destroyed once lobby_received
// returns, so its bytes are valid only during that call. Every event is followed by lobby_settle.
static void handle_event(LobbyServer &server, ENetEvent &event) {
  uint32_t now_ms = enet_time_get();
  switch (event.type) {
    case ENET_EVENT_TYPE_CONNECT:
      lobby_connected(server, event.peer, now_ms);
      break;
    case ENET_EVENT_TYPE_DISCONNECT:
      lobby_disconnected(server, event.peer);
      break;
    case ENET_EVENT_TYPE_RECEIVE:
      lobby_received(server, event.peer, event.channelID, event.packet->data, event.packet->dataLength, now_ms);
      enet_packet_destroy(event.packet);
      break;
    default:
      break;
  }
  lobby_settle(server);
}

// Services the host until a stop is asked for.
static void run(LobbyServer &server) {
  while (!stop_requested) {
    ENetEvent event;
    // A connect raises no event, so the loop wakes to look at the handshakes' slots; a probe needs its
    // answer looked at sooner still. This also bounds the stop delay.
    uint32_t wait_ms = server.probes.empty() ? HANDSHAKE_CHECK_MS : PROBE_SERVICE_WAIT_MS;
    // Only this first call may block, for up to wait_ms. The calls after it take, with a zero
    // wait, whatever is already queued.
    int result = enet_host_service(server.host, &event, wait_ms);
    for (int handled = 0; result > 0 && handled < EVENTS_PER_PASS; handled++) {
      handle_event(server, event);
      result = enet_host_service(server.host, &event, 0);
    }
    // Reaching the cap leaves one event fetched but not yet handled. With 5000 events queued, 4096
    // are handled in the loop and the 4097th here, and the rest wait for the next pass, after the
    // timers.
    if (result > 0) handle_event(server, event);
    lobby_settle(server);
    // The differences below are unsigned, so they stay correct when ENet's millisecond clock
    // wraps.
    uint32_t now_ms = enet_time_get();
    // This runs on every pass but returns early until HANDSHAKE_CHECK_MS has passed since its last
    // look.
    address_handshakes_check(server, now_ms);
    name_probes_check(server, now_ms);
    if (now_ms - server.last_sweep_ms >= SWEEP_INTERVAL_MS) {
      server.last_sweep_ms = now_ms;
      lobby_sweep(server, now_ms);
    }
    // The timers may have let clients go or settled names, so the server is settled again before
    // the next wait.
    lobby_settle(server);
  }
}

int main(int argc, char **argv) {
  Options options;
  int parsed = parse_options(argc, argv, options);
  // --help ends with exit status 0 and a bad command line with 2, and neither starts ENet.
  if (parsed == 1) return 0;
  if (parsed == 2) return 2;
  if (enet_initialize() != 0) {
    fprintf(stderr, "kestmoor-lobby: ENet did not start\n");
    return 1;
  }
  // Every return after this point, including a failure to listen, deinitializes ENet at exit.
  atexit(enet_deinitialize);
  struct sigaction action;
  // The flags stay zero and the handler only raises the flag. A stop is therefore seen within one
  // wait, at most HANDSHAKE_CHECK_MS.
  memset(&action, 0, sizeof action);
  action.sa_handler = on_stop_signal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Events are written to standard output, which may be a pipe whose reader has gone, and this
  // keeps such a write from ending the process.
  signal(SIGPIPE, SIG_IGN);

  LobbyServer server;
  server.max_users = options.max_users;
  server.max_games = options.max_games;
  // parse_number refuses 0, so 0 here means the flag was not given, and the limit follows
  // --per-address.
  server.users_per_address = options.users_per_address ? options.users_per_address : options.per_address;
  server.games_per_address = options.games_per_address;
  server.connections_per_address = options.per_address;
  server.address_burst = options.address_burst;
  server.address_per_second = options.address_rate;
  server.host = listen_on(options);
  if (!server.host) {
    log_event("cannot listen on %s port %d", options.bind.c_str(), options.port);
    return 1;
  }
  log_event("listening on %s port %d (at most %d users, %d games; from one address %d connections, %d users, "
            "%d games, %d new connections and names at once, then %d a second)",
            options.bind.c_str(), options.port, options.max_users, options.max_games, options.per_address,
            server.users_per_address, server.games_per_address, options.address_burst, options.address_rate);
  wire_count_for(&server);
  // This needs the host that listen_on made, since it sets the host's intercept and starts the
  // first handshake look.
  address_watch(&server);
  run(server);
  // Shutdown runs while the host still exists, so disconnects can still be sent to every peer.
  lobby_shutdown(server);
  // The intercept's static pointer is cleared before the host and the server go away, so no later
  // datagram reaches a dead server.
  address_watch(nullptr);
  enet_host_destroy(server.host);
  wire_count_for(nullptr);
  server.host = nullptr;
  server.rosters_arrived.clear();
  log_event("stopped");
  return 0;
}
