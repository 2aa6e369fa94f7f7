// The lobby server as a real process on 127.0.0.1, and scripted ENet clients that talk to it.
#pragma once

#include <enet/enet.h>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Thrown when a wait runs out: the test stops at once, saying what it waited for, and its server
// is still stopped by the fixture's destructor.
struct HarnessTimeout : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Received {
  uint8_t channel;
  Bytes bytes;
  uint64_t at_ms = 0;  // when the client's service handed it over, on harness_now_ms's clock
};

// Milliseconds of a steady clock, the one every harness time stamp uses.
uint64_t harness_now_ms();

// One spawned kestmoor-lobby with its standard output collected. The destructor kills and reaps
// it; should the test program itself die, the kernel kills the server too.
struct ServerProcess {
  pid_t pid = -1;
  int port = 0;
  int out_fd = -1;
  std::thread reader;
  std::mutex log_mutex;
  std::string log;
  ~ServerProcess();
};

// Starts the server on a free port of 127.0.0.1 with the extra arguments; throws when it will not start.
std::unique_ptr<ServerProcess> server_start(const std::vector<std::string> &extra = {});
// The same with another program in the server's place.
std::unique_ptr<ServerProcess> server_start_binary(const std::string &binary, const std::vector<std::string> &extra = {});
// True while the process runs.
bool server_alive(ServerProcess &server);
// Sends the signal and waits for the exit; the exit status, or -1 when it died by a signal or hung.
int server_stop(ServerProcess &server, int signal_number);
// Waits until the log holds the text; throws after the time-out.
bool server_log_has(ServerProcess &server, const std::string &text, int timeout_ms = 3000);
// A copy of everything logged so far.
std::string server_log(ServerProcess &server);
// A line of the server process's /proc status, such as VmHWM or VmRSS, in kB; -1 when missing.
long server_status_kb(ServerProcess &server, const char *key);

// A scripted game machine: one ENet client host with one peer, like the game's.
struct TestClient {
  std::string label;
  ENetHost *host = nullptr;
  ENetPeer *peer = nullptr;
  bool connected = false;
  bool disconnected = false;
  bool quiet = false;         // never serviced again, as a game that has left the War Room
  int service_every_ms = 0;   // 0: at every pump; else no more often, as a game's frames
  uint64_t serviced_ms = 0;
  uint64_t last_service_ms = 0;  // when its host was last serviced, whatever the pace
  std::deque<Received> inbox;
  ~TestClient();
};

// Every client of a test, serviced together so that each keeps acknowledging its packets.
struct TestNet {
  int port = 0;
  std::vector<std::unique_ptr<TestClient>> clients;
};

// Services every client once without waiting.
void net_pump(TestNet &net);
// Services every client for the time.
void net_pump_for(TestNet &net, int ms);
// A new client connected to the server, asking for that many channels (the game asks for 5), from
// the loopback address given ("" for 127.0.0.1); throws when it does not connect.
TestClient &net_connect(TestNet &net, const std::string &label, size_t channels = 5, const std::string &from = "");
// The same, waiting up to the time for the connection; the client, connected or not.
TestClient &net_try_connect(TestNet &net, const std::string &label, const std::string &from, int wait_ms);
// A client host from the loopback address given that sends that many connects and never services
// its host again, so that none of them finishes its handshake; set quiet to false to let them finish.
TestClient &net_half_open(TestNet &net, const std::string &label, const std::string &from, int count);
// The datagrams that reach the socket of a quiet client within the time, read raw (ENet never sees
// them); the others are serviced meanwhile.
int net_datagrams(TestNet &net, TestClient &quiet, int ms);
// The next message of the client, waiting up to the time-out; throws, naming what was awaited, when none came.
bool net_next(TestNet &net, TestClient &client, Received &out, int timeout_ms = 3000,
              const std::string &what = "a message");
// Waits for the client to be disconnected by the server; throws when it is not.
bool net_wait_disconnect(TestNet &net, TestClient &client, int timeout_ms = 3000);
// Sends the bytes reliably on the channel.
void net_send(TestClient &client, uint8_t channel, const Bytes &bytes);
// Disconnects the client at once (as a machine that drops).
void net_drop(TestNet &net, TestClient &client);

// A raw lobby message: the tag, a NUL, then each part and a NUL.
Bytes raw(const char *tag, const std::vector<std::string> &parts = {});
// A PacketBox message whose fields are added in the order given: ints and strings.
struct BoxField {
  bool is_int;
  int32_t value;
  std::string text;
};
BoxField I(int32_t value);
BoxField S(const std::string &text);
Bytes box(const char *tag, const std::vector<BoxField> &fields = {});
// The message as printable text for failure output.
std::string show(const Bytes &bytes);
// The first string field of a PacketBox message, or "" when there is none.
std::string box_text(const Bytes &bytes);
// The four tag bytes of a message.
std::string tag_of(const Bytes &bytes);
