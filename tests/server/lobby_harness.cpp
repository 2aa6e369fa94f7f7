/*
 * Spawns the lobby server as a child process and drives ENet test clients against it. Each
 * ServerProcess holds the child's pid, its port and the read end of a pipe; a reader thread drains
 * the child's stdout into a mutex-guarded log, and starting polls that log for "listening on".
 * Clients live in a TestNet, and the network waits pump every client about once a millisecond, so
 * every peer's traffic keeps moving while one is awaited; received packets queue in each client's
 * inbox. Waits that run out throw HarnessTimeout. The last helpers build and read message bytes.
 */
#include "lobby_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "shell/packetbox.h"
#include "tests/support/loopback_server.h"

uint64_t harness_now_ms() {
  using namespace std::chrono;
  // The steady clock's epoch is arbitrary, so only differences between these values mean anything;
  // they are used solely for deadlines.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

static uint64_t now_ms() { return harness_now_ms(); }

// The child is killed and reaped before the reader is joined, because the reader only returns once
// read reports end of file or an error.
ServerProcess::~ServerProcess() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (reader.joinable()) reader.join();
  if (out_fd >= 0) close(out_fd);
}

// Each chunk is appended under log_mutex so that server_log can copy the log while this thread
// keeps writing.
static void read_output(ServerProcess *server) {
  char buffer[4096];
  for (;;) {
    ssize_t got = read(server->out_fd, buffer, sizeof buffer);
    if (got <= 0) return;
    std::lock_guard<std::mutex> lock(server->log_mutex);
    server->log.append(buffer, static_cast<size_t>(got));
  }
}

// Spawns the binary on the port; the process record, whatever became of it.
static std::unique_ptr<ServerProcess> spawn(const char *binary, int port, const std::vector<std::string> &extra) {
  int pipe_fds[2];
  // Close-on-exec, so that no other server inherits this one's pipe and holds it open.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return nullptr;
  std::vector<std::string> args = {binary, "--bind", "127.0.0.1", "--port", std::to_string(port)};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char *> argv;
  for (std::string &arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  // Taken before fork, so that the child can tell whether its parent died before the death signal
  // was armed.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // A test program that crashes or is killed by a time-out takes its server with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent already exited, the death signal would never come, so the child quits instead
    // of running on alone.
    if (getppid() != parent) _exit(127);
    // Only stdout goes into the pipe and so into the log; stderr is left as inherited.
    dup2(pipe_fds[1], 1);
    execv(binary, argv.data());
    _exit(127);
  }
  // With the parent's write end closed, the reader sees end of file once the child is gone.
  close(pipe_fds[1]);
  auto server = std::make_unique<ServerProcess>();
  server->pid = pid;
  server->port = port;
  server->out_fd = pipe_fds[0];
  // No reader thread is started when fork failed; the caller checks pid.
  if (pid > 0) server->reader = std::thread(read_output, server.get());
  return server;
}

constexpr int START_WAIT_MS = 5000;

// Up to five attempts, each with a fresh port; returns on the first "listening on" and otherwise
// throws.
std::unique_ptr<ServerProcess> server_start_binary(const std::string &binary, const std::vector<std::string> &extra) {
  std::string why = "it could not be spawned";
  for (int attempt = 0; attempt < 5; attempt++) {
    auto server = spawn(binary.c_str(), loopback_free_udp_port(), extra);
    // A spawn or fork failure ends all attempts with the initial reason.
    if (!server || server->pid <= 0) break;
    uint64_t end = now_ms() + START_WAIT_MS;
    bool port_taken = false;
    while (now_ms() < end) {
      std::string log = server_log(*server);
      if (log.find("listening on") != std::string::npos) return server;
      // This check comes after the "listening on" test, so a log holding both counts as started.
      port_taken = log.find("cannot listen") != std::string::npos;
      if (port_taken || !server_alive(*server)) break;
      usleep(5000);
    }
    // Only a port taken meanwhile is worth another try; a silent or dead server fails at once.
    if (port_taken) continue;
    // The record is destroyed at the end of this scope, which kills the child if it is still
    // alive.
    why = server_alive(*server) ? "it printed no 'listening on' within " + std::to_string(START_WAIT_MS) + " ms"
                                : "it exited";
    why += "; its output:\n" + server_log(*server);
    break;
  }
  throw HarnessTimeout("the server " + binary + " did not start: " + why);
}

std::unique_ptr<ServerProcess> server_start(const std::vector<std::string> &extra) {
  const char *binary = getenv("KESTMOOR_LOBBY_BIN");
  if (!binary) throw HarnessTimeout("KESTMOOR_LOBBY_BIN is not set");
  return server_start_binary(binary, extra);
}

// Any result other than 0 (the child reaped, or an error) marks the record dead with pid -1, so
// later calls and the destructor skip it. The exit status is not kept here.
bool server_alive(ServerProcess &server) {
  if (server.pid <= 0) return false;
  int status = 0;
  pid_t done = waitpid(server.pid, &status, WNOHANG);
  if (done == 0) return true;
  server.pid = -1;
  return false;
}

// Polls 500 times at 10 ms, about 5 s. Returns the exit code of a normal exit, and -1 for death by
// signal, no stop in time or an already reaped child. On time-out pid stays set, so the destructor
// still kills it.
int server_stop(ServerProcess &server, int signal_number) {
  if (server.pid <= 0) return -1;
  kill(server.pid, signal_number);
  int status = 0;
  for (int i = 0; i < 500; i++) {
    if (waitpid(server.pid, &status, WNOHANG) == server.pid) {
      server.pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    usleep(10000);
  }
  return -1;
}

std::string server_log(ServerProcess &server) {
  std::lock_guard<std::mutex> lock(server.log_mutex);
  return server.log;
}

// On the line "VmRSS:   1234 kB", key "VmRSS" gives 1234, since atol skips the spaces and stops at
// " kB". Requiring ':' right after the key keeps it from matching a longer name. The last match
// wins; the result is -1 if nothing matches or the file cannot be opened.
long server_status_kb(ServerProcess &server, const char *key) {
  if (server.pid <= 0) return -1;
  std::string path = "/proc/" + std::to_string(server.pid) + "/status";
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return -1;
  char line[256];
  long value = -1;
  size_t key_length = strlen(key);
  while (fgets(line, sizeof line, f))
    if (!strncmp(line, key, key_length) && line[key_length] == ':') value = atol(line + key_length + 1);
  fclose(f);
  return value;
}

// Looks at least once even with a zero time-out, and never returns false.
bool server_log_has(ServerProcess &server, const std::string &text, int timeout_ms) {
  uint64_t end = now_ms() + timeout_ms;
  do {
    if (server_log(server).find(text) != std::string::npos) return true;
    usleep(5000);
  } while (now_ms() < end);
  throw HarnessTimeout("waited " + std::to_string(timeout_ms) + " ms for the server log to hold '" + text + "'");
}

TestClient::~TestClient() {
  if (host) enet_host_destroy(host);
}

// Services one client until it has no event left.
static void client_service(TestClient &client) {
  // Quiet clients are never serviced, so datagrams stay on their socket for net_datagrams. With
  // service_every_ms 50 a client is serviced at most once per 50 ms and lags behind the others.
  if (!client.host || client.quiet) return;
  if (client.service_every_ms > 0) {
    if (now_ms() - client.serviced_ms < static_cast<uint64_t>(client.service_every_ms)) return;
    client.serviced_ms = now_ms();
  }
  client.last_service_ms = now_ms();
  ENetEvent event;
  // A zero timeout drains only the events already waiting; packet bytes are copied into the inbox
  // before the packet is freed.
  while (enet_host_service(client.host, &event, 0) > 0) {
    if (event.type == ENET_EVENT_TYPE_CONNECT) client.connected = true;
    if (event.type == ENET_EVENT_TYPE_DISCONNECT) client.disconnected = true;
    if (event.type == ENET_EVENT_TYPE_RECEIVE) {
      Received message{event.channelID,
                       Bytes(event.packet->data, event.packet->data + event.packet->dataLength), now_ms()};
      client.inbox.push_back(std::move(message));
      enet_packet_destroy(event.packet);
    }
  }
}

void net_pump(TestNet &net) {
  for (auto &client : net.clients) client_service(*client);
}

// Pumps at least once even for 0 ms.
void net_pump_for(TestNet &net, int ms) {
  uint64_t end = now_ms() + ms;
  do {
    net_pump(net);
    usleep(1000);
  } while (now_ms() < end);
}

// A new client host, bound to the loopback address given ("" for any), asking the server to connect.
static TestClient &client_open(TestNet &net, const std::string &label, size_t channels, const std::string &from) {
  auto client = std::make_unique<TestClient>();
  client->label = label;
  ENetAddress local;
  local.port = 0;  // any free port of that address
  // An empty or unparsable address leaves the host unbound to a chosen address.
  bool bound = !from.empty() && enet_address_set_host_ip(&local, from.c_str()) == 0;
  client->host = enet_host_create(bound ? &local : nullptr, 1, channels, 0, 0);
  ENetAddress address;
  enet_address_set_host(&address, "127.0.0.1");
  address.port = static_cast<enet_uint16>(net.port);
  // If the host could not be created, peer stays null and the client never connects, so the
  // connect waits run out.
  if (client->host) client->peer = enet_host_connect(client->host, &address, channels, 0);
  // The reference points at the heap object the unique_ptr owns, so it stays valid as the vector
  // grows.
  TestClient &ref = *client;
  net.clients.push_back(std::move(client));
  return ref;
}

// Services every client until this one is connected or the time is up.
static void wait_connected(TestNet &net, TestClient &client, int wait_ms) {
  uint64_t end = now_ms() + wait_ms;
  while (!client.connected && now_ms() < end) {
    net_pump(net);
    usleep(1000);
  }
}

// Unlike net_connect this does not throw; the caller reads connected.
TestClient &net_try_connect(TestNet &net, const std::string &label, const std::string &from, int wait_ms) {
  TestClient &client = client_open(net, label, 5, from);
  wait_connected(net, client, wait_ms);
  return client;
}

// Opens count peers from one address on a single quiet host; peer keeps only the last of them.
TestClient &net_half_open(TestNet &net, const std::string &label, const std::string &from, int count) {
  auto client = std::make_unique<TestClient>();
  client->label = label;
  client->quiet = true;
  ENetAddress local;
  local.port = 0;
  if (enet_address_set_host_ip(&local, from.c_str()) != 0) throw HarnessTimeout(label + ": bad address " + from);
  client->host = enet_host_create(&local, static_cast<size_t>(count), 5, 0, 0);
  if (!client->host) throw HarnessTimeout(label + ": no client host on " + from);
  ENetAddress address;
  enet_address_set_host(&address, "127.0.0.1");
  address.port = static_cast<enet_uint16>(net.port);
  for (int i = 0; i < count; i++) client->peer = enet_host_connect(client->host, &address, 5, 0);
  enet_host_flush(client->host);  // the connects go out; their answers are never read
  TestClient &ref = *client;
  net.clients.push_back(std::move(client));
  return ref;
}

// Reads the quiet host's socket directly and without blocking while the other clients are pumped,
// counting every datagram once whatever it holds.
int net_datagrams(TestNet &net, TestClient &quiet, int ms) {
  int count = 0;
  uint64_t end = now_ms() + ms;
  do {
    net_pump(net);
    uint8_t buffer[2048];
    while (recv(quiet.host->socket, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) count++;
    usleep(1000);
  } while (now_ms() < end);
  return count;
}

TestClient &net_connect(TestNet &net, const std::string &label, size_t channels, const std::string &from) {
  TestClient &client = client_open(net, label, channels, from);
  wait_connected(net, client, 3000);
  if (!client.connected) throw HarnessTimeout(label + " waited 3000 ms to connect to the server");
  return client;
}

// Messages come out in arrival order; a time-out throws and names what was awaited.
bool net_next(TestNet &net, TestClient &client, Received &out, int timeout_ms, const std::string &what) {
  uint64_t end = now_ms() + timeout_ms;
  for (;;) {
    net_pump(net);
    if (!client.inbox.empty()) {
      out = std::move(client.inbox.front());
      client.inbox.pop_front();
      return true;
    }
    if (now_ms() >= end)
      throw HarnessTimeout(client.label + " waited " + std::to_string(timeout_ms) + " ms for " + what +
                           ": nothing came");
    usleep(1000);
  }
}

// Returns at once for a client already marked disconnected, for example after net_drop.
bool net_wait_disconnect(TestNet &net, TestClient &client, int timeout_ms) {
  uint64_t end = now_ms() + timeout_ms;
  while (!client.disconnected && now_ms() < end) {
    net_pump(net);
    usleep(1000);
  }
  if (!client.disconnected)
    throw HarnessTimeout(client.label + " waited " + std::to_string(timeout_ms) + " ms to be disconnected");
  return true;
}

// ENet takes the packet only when sending succeeds, so a failed send frees it here; the flush
// sends it without waiting for the next service.
void net_send(TestClient &client, uint8_t channel, const Bytes &bytes) {
  ENetPacket *packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
  if (enet_peer_send(client.peer, channel, packet) != 0) enet_packet_destroy(packet);
  enet_host_flush(client.host);
}

// With host null, client_service skips the client, which stays in net.clients.
void net_drop(TestNet &net, TestClient &client) {
  (void)net;
  enet_peer_disconnect_now(client.peer, 0);
  enet_host_destroy(client.host);
  client.host = nullptr;
  client.peer = nullptr;
  client.disconnected = true;
}

// raw("AUTH", {"ann"}) gives "AUTH\0ann\0"; list_names reads names from index 5 for that reason.
Bytes raw(const char *tag, const std::vector<std::string> &parts) {
  Bytes bytes(tag, tag + 4);
  bytes.push_back(0);
  for (const std::string &part : parts) {
    bytes.insert(bytes.end(), part.begin(), part.end());
    bytes.push_back(0);
  }
  return bytes;
}

BoxField I(int32_t value) { return BoxField{true, value, ""}; }
BoxField S(const std::string &text) { return BoxField{false, 0, text}; }

Bytes box(const char *tag, const std::vector<BoxField> &fields) {
  PacketBox *record = packetbox_new(tag);
  for (const BoxField &field : fields) {
    if (field.is_int)
      packetbox_add_int(record, field.value, 0);
    else
      packetbox_add_string(record, field.text.c_str());
  }
  packetbox_pack(record);
  Bytes bytes(record->data, record->data + record->length);
  packetbox_free(record);
  return bytes;
}

// Bytes 32 to 126 stay as they are and others become \xNN, so "AUTH" plus a zero byte shows as
// "AUTH\x00".
std::string show(const Bytes &bytes) {
  std::string text;
  char hex[8];
  for (uint8_t b : bytes) {
    if (b >= 32 && b < 127) {
      text += static_cast<char>(b);
    } else {
      snprintf(hex, sizeof hex, "\\x%02x", b);
      text += hex;
    }
  }
  return text;
}

// The first string field of the parsed record, or "" when parsing fails.
std::string box_text(const Bytes &bytes) {
  PacketBox *record = packetbox_parse(bytes.data(), static_cast<int>(bytes.size()));
  if (!record) return "";
  char text[1024];
  packetbox_take_string(record, text, sizeof text);
  packetbox_free(record);
  return text;
}

// Messages shorter than four bytes give a shorter tag.
std::string tag_of(const Bytes &bytes) {
  return std::string(bytes.begin(), bytes.begin() + std::min<size_t>(4, bytes.size()));
}
