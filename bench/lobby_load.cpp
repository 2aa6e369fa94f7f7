// Load benchmark of kestmoor-lobby: N scripted clients on loopback, G four-lord games relaying at
// once, the relay's added latency next to a bare ENet echo measured in the same run, the server's
// peak memory and CPU time, and how long a newcomer waits for its name once everyone is in.
// Every group of 16 clients comes from an address of its own (127.0.0.2 on), as the server allows 16
// connections an address; the newcomers come from the next one.
#include <enet/enet.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

#include "shell/packetbox.h"
#include "tests/support/loopback_server.h"

constexpr int LORDS = 4;
constexpr size_t TICK_SIZE = 30;  // as big as an order message
constexpr size_t PEERS_PER_HOST = 16;  // the server's default for one address
constexpr int SOCKET_BUFFER_BYTES = 4 << 20;
constexpr int NEWCOMERS = 5;                // timed one by one once everyone is in
constexpr useconds_t NEWCOMER_GAP_US = 1000000;  // each one's news goes out before the next comes

struct Options {
  std::string server;
  int port = 0;
  int clients = 200;
  int games = 50;
  int seconds = 5;
  int rate = 20;  // messages a second from every machine of a game
  int threads = 4;
  int settle = 3;
  int connect_rate = 250;  // new clients a second
  std::string server_log = "/dev/null";
};

enum class Phase { connecting, naming, lobby, creating, joining, waiting_start, rostering, ready };

struct LoadClient {
  int index = 0;
  int game = -1;  // -1: stays in the War Room
  int lord = 0;   // 1 hosts, 2 to 4 join
  char name[16] = {};
  ENetPeer *peer = nullptr;
  Phase phase = Phase::connecting;
  bool play_sent = false;
  int64_t next_send_ns = 0;
  int direct_turn = 0;
};

struct WorkerStats {
  uint64_t sent_broadcast = 0, sent_direct = 0, sent_joined = 0;
  uint64_t delivered = 0;
  std::vector<int64_t> relay_ns, echo_ns;
};

static std::atomic<int> clients_in_lobby{0};
static std::atomic<int> machines_ready{0};
static std::atomic<int> connections_lost{0};
static std::atomic<int> measure_phase{0};  // 0 wait, 1 send, 2 drain, 3 stop
static std::atomic<int64_t> measure_start_ns{0};

static int64_t now_ns() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

static void send_packet(ENetPeer *peer, uint8_t channel, const uint8_t *bytes, size_t length) {
  ENetPacket *packet = enet_packet_create(bytes, length, ENET_PACKET_FLAG_RELIABLE);
  if (enet_peer_send(peer, channel, packet) != 0) enet_packet_destroy(packet);
}

static void send_box(ENetPeer *peer, PacketBox *box) {
  packetbox_pack(box);
  if (box->data) send_packet(peer, 0, box->data, box->length);
  packetbox_free(box);
}

// A "TICK" carrying its send time: the relay passes packets unchanged.
static void send_tick(ENetPeer *peer, uint8_t channel) {
  uint8_t bytes[TICK_SIZE] = {'T', 'I', 'C', 'K', 0};
  int64_t stamp = now_ns();
  memcpy(bytes + 5, &stamp, sizeof stamp);
  send_packet(peer, channel, bytes, sizeof bytes);
}

// The send time of a "TICK", or -1 for anything else.
static int64_t tick_stamp(const ENetPacket *packet) {
  if (packet->dataLength != TICK_SIZE || memcmp(packet->data, "TICK", 5) != 0) return -1;
  int64_t stamp;
  memcpy(&stamp, packet->data + 5, sizeof stamp);
  return stamp;
}

struct Worker {
  std::vector<LoadClient> clients;
  std::vector<char> game_made;  // per game of this worker, by local game number
  int first_game = 0;
  int first_host = 0;  // its hosts' number among all workers', which picks their addresses
  std::vector<ENetHost *> hosts;
  ENetPeer *echo = nullptr;
  int64_t echo_next_ns = 0;
  WorkerStats stats;
};

static LoadClient *game_machine(Worker &worker, int game, int lord) {
  for (LoadClient &c : worker.clients)
    if (c.game == game && c.lord == lord) return &c;
  return nullptr;
}

// Moves one client on by a message from the server.
static void client_message(Worker &worker, LoadClient &c, uint8_t channel, ENetPacket *packet) {
  const uint8_t *d = packet->data;
  size_t n = packet->dataLength;
  if (n < 5) return;
  int64_t stamp = tick_stamp(packet);
  if (stamp >= 0) {
    worker.stats.delivered++;
    if (measure_phase.load() >= 1) worker.stats.relay_ns.push_back(now_ns() - stamp);
    return;
  }
  if (channel != 0) return;
  std::string tag(reinterpret_cast<const char *>(d), 4);
  if (tag == "AUTH" && c.phase == Phase::naming) {
    std::vector<uint8_t> answer = {'A', 'U', 'T', 'H', 0};
    answer.insert(answer.end(), c.name, c.name + strlen(c.name) + 1);
    send_packet(c.peer, 0, answer.data(), answer.size());
  } else if (tag == "AUOK") {
    const uint8_t list[5] = {'L', 'I', 'S', 'T', 0};
    send_packet(c.peer, 0, list, 5);
  } else if (tag == "LIST" && c.phase == Phase::naming) {
    clients_in_lobby++;
    c.phase = Phase::lobby;
    if (c.lord == 1) {
      PacketBox *box = packetbox_new("CREA");
      packetbox_add_int(box, LORDS, 0);
      send_box(c.peer, box);
      c.phase = Phase::creating;
    }
  } else if (tag == "NOTE" && c.phase == Phase::creating) {
    worker.game_made[c.game - worker.first_game] = 1;
    c.phase = Phase::waiting_start;
  } else if (tag == "REDY") {
    PacketBox *box = packetbox_new("WHO ");
    send_box(c.peer, box);
    c.phase = Phase::rostering;
  } else if (tag == "WHO " && c.phase == Phase::rostering) {
    c.phase = Phase::ready;
    machines_ready++;
  }
}

// Joined lords ask for their game once it exists.
static void join_made_games(Worker &worker) {
  for (LoadClient &c : worker.clients) {
    if (c.lord < 2 || c.phase != Phase::lobby || c.play_sent) continue;
    if (!worker.game_made[c.game - worker.first_game]) continue;
    LoadClient *host = game_machine(worker, c.game, 1);
    PacketBox *box = packetbox_new("PLAY");
    packetbox_add_string(box, host->name);
    send_box(c.peer, box);
    c.play_sent = true;
    c.phase = Phase::waiting_start;
  }
}

// Sends the game traffic that is due: the host to all and to one lord, the joined lords to the host.
static void send_due(Worker &worker, int rate) {
  int64_t now = now_ns();
  int64_t interval = 1000000000LL / rate;
  for (LoadClient &c : worker.clients) {
    if (c.phase != Phase::ready) continue;
    // Machines start at spread-out moments, so the load is steady rather than in bursts.
    if (c.next_send_ns == 0) c.next_send_ns = now + interval * (c.index * 7919 % 1000) / 1000;
    if (now < c.next_send_ns) continue;
    c.next_send_ns += interval;
    if (c.lord != 1) {
      send_tick(c.peer, 1);
      worker.stats.sent_joined++;
    } else if (++c.direct_turn % 4 == 0) {
      send_tick(c.peer, static_cast<uint8_t>(2 + c.direct_turn / 4 % 3));
      worker.stats.sent_direct++;
    } else {
      send_tick(c.peer, 1);
      worker.stats.sent_broadcast++;
    }
  }
  if (worker.echo && now >= worker.echo_next_ns) {
    worker.echo_next_ns = now + interval / 10;  // ten probes per machine's message: enough samples
    send_tick(worker.echo, 1);
  }
}

// A client socket big enough for the bursts that a whole group of peers receives at once.
static void widen_socket(ENetHost *host) {
  int size = SOCKET_BUFFER_BYTES;
  if (setsockopt(host->socket, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
    setsockopt(host->socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// Hands one event of a worker's host to its client, or to the echo probe.
static void worker_event(Worker &worker, ENetEvent &event) {
  LoadClient *c = static_cast<LoadClient *>(event.peer->data);
  if (event.type == ENET_EVENT_TYPE_CONNECT && c) c->phase = Phase::naming;
  if (event.type == ENET_EVENT_TYPE_DISCONNECT) connections_lost++;
  if (event.type != ENET_EVENT_TYPE_RECEIVE) return;
  if (c) {
    client_message(worker, *c, event.channelID, event.packet);
  } else {
    int64_t stamp = tick_stamp(event.packet);
    if (stamp >= 0 && measure_phase.load() >= 1) worker.stats.echo_ns.push_back(now_ns() - stamp);
  }
  enet_packet_destroy(event.packet);
}

// Client hosts a worker needs: one per 16 clients, and one more for the echo probe.
static size_t worker_host_count(const Worker &worker) {
  return (worker.clients.size() + PEERS_PER_HOST - 1) / PEERS_PER_HOST + 1;
}

// The loopback address of client host number h: 127.0.0.2, 127.0.0.3, ... 127.0.0.254 (-1: 127.0.0.1).
static ENetAddress host_address(int h) {
  ENetAddress address;
  char text[32];
  snprintf(text, sizeof text, "127.0.0.%d", 2 + h);
  enet_address_set_host_ip(&address, text);
  address.port = 0;
  return address;
}

static void run_worker(Worker *worker, ENetAddress server, ENetAddress echo, int rate, int connect_rate,
                       int worker_count) {
  // Several client hosts, each a socket and an address of its own, as separate machines would have.
  size_t host_count = worker_host_count(*worker);
  for (size_t h = 0; h < host_count; h++) {
    // The echo probe's host talks to the echo server alone: its address is not a client's.
    ENetAddress local = h + 1 < host_count ? host_address(worker->first_host + static_cast<int>(h)) : host_address(-1);
    ENetHost *host = enet_host_create(&local, PEERS_PER_HOST + 1, 5, 0, 0);
    if (!host) return;
    widen_socket(host);
    worker->hosts.push_back(host);
  }
  worker->echo = enet_host_connect(worker->hosts.back(), &echo, 5, 0);
  worker->echo->data = nullptr;
  std::vector<pollfd> sockets;
  for (ENetHost *host : worker->hosts) sockets.push_back(pollfd{host->socket, POLLIN, 0});
  // Arrivals are spread out: every arrival is news to everyone in the War Room.
  int64_t connect_start = now_ns();
  int64_t connect_interval = 1000000000LL * worker_count / connect_rate;
  size_t connected = 0;
  while (measure_phase.load() < 3) {
    while (connected < worker->clients.size() && now_ns() - connect_start >= int64_t(connected) * connect_interval) {
      LoadClient &c = worker->clients[connected];
      c.peer = enet_host_connect(worker->hosts[connected / PEERS_PER_HOST], &server, 5, 0);
      c.peer->data = &c;
      connected++;
    }
    poll(sockets.data(), sockets.size(), 1);
    for (ENetHost *host : worker->hosts) {
      ENetEvent event;
      while (enet_host_service(host, &event, 0) > 0) worker_event(*worker, event);
    }
    join_made_games(*worker);
    if (measure_phase.load() == 1) send_due(*worker, rate);
    for (ENetHost *host : worker->hosts) enet_host_flush(host);
  }
  for (LoadClient &c : worker->clients)
    if (c.peer) enet_peer_disconnect_now(c.peer, 0);
  enet_peer_disconnect_now(worker->echo, 0);
  for (ENetHost *host : worker->hosts) enet_host_destroy(host);
}

// The echo server: every packet goes straight back to its sender on its channel.
static void run_echo(int port) {
  ENetAddress address;
  enet_address_set_host(&address, "127.0.0.1");
  address.port = static_cast<enet_uint16>(port);
  ENetHost *host = enet_host_create(&address, 64, 5, 0, 0);
  if (!host) _exit(1);
  while (getppid() != 1) {
    ENetEvent event;
    int result = enet_host_service(host, &event, 100);
    while (result > 0) {
      if (event.type == ENET_EVENT_TYPE_RECEIVE) {
        ENetPacket *back = enet_packet_create(event.packet->data, event.packet->dataLength, ENET_PACKET_FLAG_RELIABLE);
        if (enet_peer_send(event.peer, event.channelID, back) != 0) enet_packet_destroy(back);
        enet_packet_destroy(event.packet);
      }
      result = enet_host_service(host, &event, 0);
    }
  }
  _exit(0);
}


static pid_t spawn_server(const Options &o) {
  std::vector<std::string> args = {o.server, "--bind", "127.0.0.1", "--port", std::to_string(o.port),
                                   "--max-users", std::to_string(std::min(o.clients + 16, 4079)),
                                   "--max-games", std::to_string(o.games + 16)};
  pid_t pid = fork();
  if (pid == 0) loopback_exec_logged(args, o.server_log);
  return pid;
}

// The CPU time the process has used, user and system, in seconds; -1 when unknown.
static double proc_cpu_seconds(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return -1;
  char line[1024];
  bool read = fgets(line, sizeof line, f) != nullptr;
  fclose(f);
  if (!read) return -1;
  // The command's name may hold blanks; the fields after it are plain numbers.
  const char *after = strrchr(line, ')');
  if (!after) return -1;
  unsigned long utime = 0, stime = 0;
  if (sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Milliseconds a newcomer from an address of its own waits: from its connect to the server's
// "AUTH", and from its name to "AUOK"; -1 for a wait that never ended (10 s).
static void newcomer_waits(ENetAddress server, int address_number, int index, double &connect_ms, double &name_ms) {
  connect_ms = name_ms = -1;
  ENetAddress local = host_address(address_number);
  ENetHost *host = enet_host_create(&local, 1, 5, 0, 0);
  if (!host) return;
  int64_t start = now_ns(), named = 0;
  ENetPeer *peer = enet_host_connect(host, &server, 5, 0);
  while (peer && now_ns() - start < 10000000000LL && name_ms < 0) {
    ENetEvent event;
    if (enet_host_service(host, &event, 1) <= 0 || event.type != ENET_EVENT_TYPE_RECEIVE) continue;
    std::string tag(reinterpret_cast<const char *>(event.packet->data), std::min<size_t>(4, event.packet->dataLength));
    enet_packet_destroy(event.packet);
    if (tag == "AUTH") {
      connect_ms = (now_ns() - start) / 1e6;
      uint8_t answer[] = {'A', 'U', 'T', 'H', 0, 'n', 'e', 'w', '0', 0};
      answer[8] = static_cast<uint8_t>('0' + index % 10);
      named = now_ns();
      send_packet(peer, 0, answer, sizeof answer);
      enet_host_flush(host);
    }
    if (tag == "AUOK") name_ms = (now_ns() - named) / 1e6;
  }
  if (peer) enet_peer_disconnect_now(peer, 0);
  enet_host_destroy(host);
}

// Lets this process open as many sockets as it may: one per 16 clients.
static void raise_open_files() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// A line of /proc/PID/status, such as VmHWM, in kB; -1 when missing.
static long proc_status_kb(pid_t pid, const char *key) {
  std::string path = "/proc/" + std::to_string(pid) + "/status";
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return -1;
  char line[256];
  long value = -1;
  size_t key_len = strlen(key);
  while (fgets(line, sizeof line, f))
    if (!strncmp(line, key, key_len) && line[key_len] == ':') value = atol(line + key_len + 1);
  fclose(f);
  return value;
}

static double percentile_ms(std::vector<int64_t> &samples, double p) {
  if (samples.empty()) return 0;
  size_t at = static_cast<size_t>(p * (samples.size() - 1));
  std::nth_element(samples.begin(), samples.begin() + at, samples.end());
  return samples[at] / 1e6;
}

static void usage() {
  printf("Usage: kestmoor-lobby-load [--server PATH] [--port P] [--clients N] [--games G]\n"
         "                           [--seconds S] [--rate R] [--threads T] [--settle S]\n"
         "                           [--connect-rate C] [--server-log FILE]\n"
         "Starts the lobby server on 127.0.0.1 (a free port unless --port), connects N clients\n"
         "(4G of them play G four-lord games, the rest stay in the War Room), relays R messages\n"
         "a second from every machine of every game for S seconds (after --settle seconds of\n"
         "quiet), and prints the figures.\n"
         "Clients arrive at C a second. Defaults: N 200, G 50, S 5, R 20, T 4, settle 3, C 250,\n"
         "the server next to this program.\n");
}

static bool parse(int argc, char **argv, Options &o) {
  std::string self = argv[0];
  size_t slash = self.rfind('/');
  o.server = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/kestmoor-lobby";
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "--help") return usage(), false;
    if (i + 1 >= argc) return usage(), false;
    std::string value = argv[++i];
    if (arg == "--server") o.server = value;
    else if (arg == "--port") o.port = atoi(value.c_str());
    else if (arg == "--clients") o.clients = atoi(value.c_str());
    else if (arg == "--games") o.games = atoi(value.c_str());
    else if (arg == "--seconds") o.seconds = atoi(value.c_str());
    else if (arg == "--rate") o.rate = atoi(value.c_str());
    else if (arg == "--threads") o.threads = atoi(value.c_str());
    else if (arg == "--server-log") o.server_log = value;
    else if (arg == "--settle") o.settle = atoi(value.c_str());
    else if (arg == "--connect-rate") o.connect_rate = atoi(value.c_str());
    else return usage(), false;
  }
  if (o.games < 0 || o.clients < o.games * LORDS || o.clients > 4079 || o.rate < 1 || o.threads < 1 ||
      o.connect_rate < 1 || o.seconds < 1) {
    fprintf(stderr, "need 0 <= 4G <= N <= 4079, R >= 1, T >= 1, S >= 1\n");
    return false;
  }
  return true;
}

int main(int argc, char **argv) {
  Options o;
  if (!parse(argc, argv, o)) return 2;
  if (o.port == 0) o.port = loopback_free_udp_port();
  int echo_port = loopback_free_udp_port();
  pid_t echo_pid = fork();
  if (echo_pid == 0) {
    enet_initialize();
    run_echo(echo_port);
  }
  if (enet_initialize() != 0) return 1;
  raise_open_files();
  pid_t server_pid = spawn_server(o);
  usleep(300000);
  double cpu_at_start = proc_cpu_seconds(server_pid);

  // Whole games stay in one worker, so a game's start needs no talk between threads.
  std::vector<Worker> workers(o.threads);
  for (int t = 0; t < o.threads; t++) {
    workers[t].first_game = o.games * t / o.threads;
    int last_game = o.games * (t + 1) / o.threads;
    workers[t].game_made.assign(last_game - workers[t].first_game, 0);
    for (int g = workers[t].first_game; g < last_game; g++)
      for (int lord = 1; lord <= LORDS; lord++) {
        LoadClient c;
        c.index = g * LORDS + lord - 1;
        c.game = g;
        c.lord = lord;
        workers[t].clients.push_back(c);
      }
  }
  for (int i = o.games * LORDS; i < o.clients; i++) {
    LoadClient c;
    c.index = i;
    workers[i % o.threads].clients.push_back(c);
  }
  int hosts_so_far = 0;
  for (Worker &w : workers) {
    w.first_host = hosts_so_far;
    hosts_so_far += static_cast<int>(worker_host_count(w)) - 1;
    for (LoadClient &c : w.clients) snprintf(c.name, sizeof c.name, "u%04d", c.index);
  }
  // Every address stays within 127.0.0.x, the newcomers' one included.
  if (hosts_so_far > 252) {
    fprintf(stderr, "%d clients over %d threads need %d addresses, and 127.0.0.2..254 hold 253\n", o.clients,
            o.threads, hosts_so_far + 1);
    kill(server_pid, SIGTERM);
    kill(echo_pid, SIGTERM);
    waitpid(server_pid, nullptr, 0);
    waitpid(echo_pid, nullptr, 0);
    return 2;
  }

  ENetAddress server, echo;
  enet_address_set_host(&server, "127.0.0.1");
  server.port = static_cast<enet_uint16>(o.port);
  enet_address_set_host(&echo, "127.0.0.1");
  echo.port = static_cast<enet_uint16>(echo_port);
  int64_t start = now_ns();
  std::vector<std::thread> threads;
  for (Worker &w : workers) threads.emplace_back(run_worker, &w, server, echo, o.rate, o.connect_rate, o.threads);

  int machines = o.games * LORDS;
  // Arrivals take clients / C seconds; the news of each goes to everyone there, so allow three times that.
  int64_t setup_limit_ns = (180 + 3LL * o.clients / o.connect_rate) * 1000000000LL;
  while ((clients_in_lobby.load() < o.clients || machines_ready.load() < machines) &&
         now_ns() - start < setup_limit_ns)
    usleep(10000);
  double setup_s = (now_ns() - start) / 1e9;
  double setup_cpu = proc_cpu_seconds(server_pid) - cpu_at_start;
  long setup_hwm_kb = proc_status_kb(server_pid, "VmHWM");
  printf("clients connected: %d of %d; machines with their roster: %d of %d (%d games), in %.2f s; "
         "connections lost: %d\n",
         clients_in_lobby.load(), o.clients, machines_ready.load(), machines, o.games, setup_s,
         connections_lost.load());
  printf("server CPU for connecting and naming them: %.2f s; peak memory VmHWM then: %ld kB\n", setup_cpu,
         setup_hwm_kb);
  fflush(stdout);
  // Once the arrivals' news has gone out, newcomers come one by one, each from an address of its own.
  usleep(o.settle * 1000000);
  std::string connect_list, name_list;
  for (int i = 0; i < NEWCOMERS; i++) {
    double connect_ms = -1, name_ms = -1;
    newcomer_waits(server, hosts_so_far, i, connect_ms, name_ms);
    char figure[32];
    snprintf(figure, sizeof figure, "%s%.1f", i ? ", " : "", connect_ms);
    connect_list += figure;
    snprintf(figure, sizeof figure, "%s%.1f", i ? ", " : "", name_ms);
    name_list += figure;
    usleep(NEWCOMER_GAP_US);
  }
  printf("%d newcomers, with everyone in: connect to \"AUTH\" %s ms; name to \"AUOK\" %s ms\n", NEWCOMERS,
         connect_list.c_str(), name_list.c_str());
  fflush(stdout);

  // The War Room's arrival news to everyone still drains for a while; game traffic shares the
  // peers' windows with it, so the measurement starts once it has gone out.
  usleep(o.settle * 1000000);
  measure_phase = 1;
  int64_t measure_start = now_ns();
  measure_start_ns = measure_start;
  usleep(o.seconds * 1000000);
  measure_phase = 2;
  int64_t measure_end = now_ns();
  usleep(1000000);  // let what is in flight arrive
  long hwm_kb = proc_status_kb(server_pid, "VmHWM");
  long rss_kb = proc_status_kb(server_pid, "VmRSS");
  measure_phase = 3;
  for (std::thread &t : threads) t.join();

  WorkerStats total;
  for (Worker &w : workers) {
    total.sent_broadcast += w.stats.sent_broadcast;
    total.sent_direct += w.stats.sent_direct;
    total.sent_joined += w.stats.sent_joined;
    total.delivered += w.stats.delivered;
    total.relay_ns.insert(total.relay_ns.end(), w.stats.relay_ns.begin(), w.stats.relay_ns.end());
    total.echo_ns.insert(total.echo_ns.end(), w.stats.echo_ns.begin(), w.stats.echo_ns.end());
  }
  double seconds = (measure_end - measure_start) / 1e9;
  uint64_t expected = total.sent_broadcast * (LORDS - 1) + total.sent_direct + total.sent_joined;
  double relay_median = percentile_ms(total.relay_ns, 0.5), relay_p99 = percentile_ms(total.relay_ns, 0.99);
  double echo_median = percentile_ms(total.echo_ns, 0.5), echo_p99 = percentile_ms(total.echo_ns, 0.99);
  printf("sent by machines: %llu (%.0f/s); relayed messages delivered: %llu of %llu expected, %.0f/s\n",
         (unsigned long long)(total.sent_broadcast + total.sent_direct + total.sent_joined),
         (total.sent_broadcast + total.sent_direct + total.sent_joined) / seconds,
         (unsigned long long)total.delivered, (unsigned long long)expected, total.delivered / seconds);
  printf("relay latency (machine -> server -> machine): median %.3f ms, p99 %.3f ms (%zu samples)\n", relay_median,
         relay_p99, total.relay_ns.size());
  printf("bare ENet echo (client -> echo -> client):   median %.3f ms, p99 %.3f ms (%zu samples)\n", echo_median,
         echo_p99, total.echo_ns.size());
  printf("added relay latency: median %+.3f ms, p99 %+.3f ms\n", relay_median - echo_median, relay_p99 - echo_p99);
  printf("server peak memory VmHWM: %ld kB (VmRSS now %ld kB)\n", hwm_kb, rss_kb);

  kill(server_pid, SIGTERM);
  int status = 0;
  waitpid(server_pid, &status, 0);
  printf("server stopped with status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  kill(echo_pid, SIGTERM);
  waitpid(echo_pid, nullptr, 0);
  enet_deinitialize();
  return 0;
}
