// Whole War Room visits, from the name prompt to the result, against a
// stand-in lobby server listening on 127.0.0.1 port 36927 in a thread of
// the test, and with nothing listening at all.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lobby/lobby_protocol.h"
#include "lobby/war_room.h"
#include "lobby_loopback.h"
#include "shell/game_state.h"
#include "shell/packetbox.h"
#include "shell/screen_updater.h"
#include "test_support.h"

// The dialog engine starts a double-click timer, and the timer cannot run
// without a system driver: these tests do without it.
extern "C" int install_int(void (*)(void), long) { return 0; }
extern "C" void remove_int(void (*)(void)) {}

namespace {

using std::string;
using std::vector;

using Clock = std::chrono::steady_clock;

struct FakeLobby;
// The running stand-in whose host looks at every datagram it receives.
std::atomic<FakeLobby *> fake_lobby_listening{nullptr};
int fake_lobby_intercept(ENetHost *host, ENetEvent *event);

// The lobby's side of the exchange: greets, accepts any name, lists the
// users and, when asked to, starts the game with "REDY" n.
struct FakeLobby {
  bool send_ready = false;
  int32_t ready = 0;
  // CONNECT datagrams lost before ENet sees them, as on a lossy link.
  std::atomic<int> connects_to_drop{0};
  // Every CONNECT datagram that came, dropped or not, and when.
  std::mutex datagram_mutex;
  vector<Clock::time_point> connect_datagrams;
  // Holds Esc down once the list went out, as a player would in the lobby.
  std::atomic<bool> esc_after_list{false};

  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> listening{false};
  std::mutex mutex;
  int connects = 0;
  int disconnects = 0;
  vector<string> received;
  // "connect n", "AUTH n" and "disconnect n" in the order seen, n counting
  // the connections from 1.
  vector<string> events;

  void start() {
    thread = std::thread([this]() { run(); });
    for (int i = 0; i < 2200 && !listening; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void finish() {
    // A moment for the last packets and a disconnect to come in.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
    if (thread.joinable()) thread.join();
  }
  static void send(ENetPeer *peer, const string &bytes) {
    enet_peer_send(peer, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
  }
  static string tagged(const char *what, ENetPeer *peer) {
    return string(what) + " " + std::to_string(reinterpret_cast<uintptr_t>(peer->data));
  }
  void on_receive(ENetPeer *peer, const string &bytes) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      received.push_back(bytes);
      if (bytes.compare(0, 4, "AUTH") == 0) events.push_back(tagged("AUTH", peer));
    }
    if (bytes.compare(0, 5, string("AUTH\0", 5)) == 0) send(peer, string("AUOK\0", 5));
    if (bytes == string("LIST\0", 5)) {
      send(peer, string("LIST\0Zed\0Ann\0", 13));
      if (esc_after_list.exchange(false)) key[KEY_ESC] = 1;
      if (send_ready) {
        PacketBox *box = packetbox_new("REDY");
        packetbox_add_int(box, ready, 0);
        send(peer, lobby_box_bytes(box));
      }
    }
  }
  void run() {
    ENetAddress address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = WAR_ROOM_PORT;
    // Another run may still hold the port for a moment.
    ENetHost *host = nullptr;
    for (int i = 0; i < 100 && !host && !stop; i++) {
      host = enet_host_create(&address, 8, NET_CHANNEL_COUNT, 0, 0);
      if (!host) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!host) return;
    fake_lobby_listening = this;
    host->intercept = fake_lobby_intercept;
    listening = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!stop && std::chrono::steady_clock::now() < deadline) {
      ENetEvent event;
      if (enet_host_service(host, &event, 5) <= 0) continue;
      if (event.type == ENET_EVENT_TYPE_CONNECT) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          connects++;
          event.peer->data = reinterpret_cast<void *>(static_cast<uintptr_t>(connects));
          events.push_back(tagged("connect", event.peer));
        }
        send(event.peer, string("AUTH\0", 5));
      } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
        on_receive(event.peer, string(reinterpret_cast<const char *>(event.packet->data),
                                      event.packet->dataLength));
        enet_packet_destroy(event.packet);
      } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
        std::lock_guard<std::mutex> lock(mutex);
        disconnects++;
        events.push_back(tagged("disconnect", event.peer));
      }
    }
    enet_host_destroy(host);
    fake_lobby_listening = nullptr;
  }
};

int fake_lobby_intercept(ENetHost *host, ENetEvent *) {
  FakeLobby *lobby = fake_lobby_listening;
  if (!lobby || !loopback_datagram_is_connect(host->receivedData, host->receivedDataLength)) return 0;
  {
    std::lock_guard<std::mutex> lock(lobby->datagram_mutex);
    lobby->connect_datagrams.push_back(Clock::now());
  }
  if (lobby->connects_to_drop <= 0) return 0;
  lobby->connects_to_drop--;
  return 1;
}

class WarRoomVisit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(enet_initialize(), 0);
    // This run's own settings, pointing the War Room at this machine.
    char dir[] = "/tmp/kestmoor-war-room-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    config_path = string(dir) + "/config.ini";
    FILE *file = fopen(config_path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("[network]\nserver = 127.0.0.1\n", file);
    fclose(file);
  }
  void SetUp() override {
    test_allegro_start();
    set_config_file(config_path.c_str());
    ASSERT_STREQ(get_config_string("network", "server", ""), "127.0.0.1");
    test_keys_clear();
    test_keys_on_read(nullptr);
    key[KEY_ESC] = 0;
  }
  void TearDown() override {
    test_keys_on_read(nullptr);
    lobby.stop = true;
    if (lobby.thread.joinable()) lobby.thread.join();
  }
  void push_name(const char *name) {
    test_keys_push_text(name);
    test_keys_push_char(KEY_TAB, 9);
    test_keys_push_char(KEY_ENTER, 13);
  }
  void push_line(const char *line) {
    test_keys_push_text(line);
    test_keys_push_char(KEY_ENTER, 13);
  }
  static string config_path;
  FakeLobby lobby;
};

string WarRoomVisit::config_path;

TEST_F(WarRoomVisit, ReadyStartsTheGameWithTheConnectionOpen) {
  struct Case {
    int32_t n;
    int result;
  } cases[] = {{0, 1}, {2, 3}};
  for (const Case &c : cases) {
    FakeLobby server;
    server.send_ready = true;
    server.ready = c.n;
    server.start();
    ASSERT_TRUE(server.listening);
    push_name("Ann");
    EXPECT_EQ(war_room(), c.result);
    EXPECT_EQ(war_room_canvas, nullptr);
    ASSERT_NE(net_host, nullptr);
    ASSERT_NE(server_peer, nullptr);
    EXPECT_EQ(server_peer->state, ENET_PEER_STATE_CONNECTED);
    EXPECT_EQ(server_peer->channelCount, static_cast<size_t>(NET_CHANNEL_COUNT));
    server.finish();
    EXPECT_EQ(server.connects, 1);
    EXPECT_EQ(server.disconnects, 0) << "the connection stays for the game";
    EXPECT_EQ(server.received, (vector<string>{string("AUTH\0Ann\0", 9), string("LIST\0", 5)}));
    ASSERT_NE(war_room_users, nullptr);
    EXPECT_STREQ(war_room_users->name, "Ann");
    EXPECT_EQ(war_room_user_count, 2);
  }
}

TEST_F(WarRoomVisit, QuitDisconnectsAndANewVisitStartsAfresh) {
  lobby.start();
  ASSERT_TRUE(lobby.listening);
  push_name("Ann");
  push_line("/quit");
  EXPECT_EQ(war_room(), 0);
  push_name("Bo");
  push_line("/EXIT");
  EXPECT_EQ(war_room(), 0);
  EXPECT_NE(net_host, nullptr);
  lobby.finish();
  EXPECT_EQ(lobby.connects, 2);
  EXPECT_EQ(lobby.disconnects, 2);
  vector<string> auths;
  for (const string &bytes : lobby.received)
    if (bytes.compare(0, 4, "AUTH") == 0) auths.push_back(bytes);
  EXPECT_EQ(auths, (vector<string>{string("AUTH\0Ann\0", 9), string("AUTH\0Bo\0", 8)}))
      << "the second prompt starts with an empty name";
}

TEST_F(WarRoomVisit, EscLeavesTheConnectionOpenUntilTheNextVisit) {
  lobby.start();
  ASSERT_TRUE(lobby.listening);
  push_name("Ann");
  lobby.esc_after_list = true;
  EXPECT_EQ(war_room(), -1);
  key[KEY_ESC] = 0;
  EXPECT_EQ(server_peer->state, ENET_PEER_STATE_CONNECTED);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::lock_guard<std::mutex> lock(lobby.mutex);
    EXPECT_EQ(lobby.disconnects, 0) << "Esc itself says no goodbye";
  }
  // Straight back under the same name: the old connection goes first, so
  // that a server holding names per connection lets the name in again.
  push_name("Ann");
  push_line("/QUIT");
  EXPECT_EQ(war_room(), 0);
  lobby.finish();
  EXPECT_EQ(lobby.connects, 2) << "each visit makes its own connection";
  EXPECT_EQ(lobby.disconnects, 2);
  EXPECT_EQ(lobby.events, (vector<string>{"connect 1", "AUTH 1", "disconnect 1", "connect 2",
                                          "AUTH 2", "disconnect 2"}));
}

TEST_F(WarRoomVisit, NoNameMeansNoNetwork) {
  lobby.start();
  ASSERT_TRUE(lobby.listening);
  ENetHost *host_before = net_host;
  struct Script {
    const char *what;
    vector<int> keys;
  } scripts[] = {
      {"Esc", {(KEY_A << 8) | 'a', (KEY_ESC << 8) | 27}},
      {"CANCEL", {(KEY_A << 8) | 'a', (KEY_TAB << 8) | 9, (KEY_TAB << 8) | 9, (KEY_ENTER << 8) | 13}},
      {"OK without a name", {(KEY_TAB << 8) | 9, (KEY_ENTER << 8) | 13}},
  };
  for (const Script &s : scripts) {
    for (int k : s.keys) test_keys_push(k);
    EXPECT_EQ(war_room(), 0) << s.what;
    EXPECT_EQ(war_room_canvas, nullptr) << s.what;
    EXPECT_EQ(net_host, host_before) << s.what;
  }
  lobby.finish();
  EXPECT_EQ(lobby.connects, 0);
}

TEST_F(WarRoomVisit, LostConnectsAreSentAgainWithinTheWait) {
  // ENet sends the CONNECT again 500 ms after the first, then after twice
  // the wait before: at 0, 0.5, 1.5 and 3.5 s, and the last is still inside
  // the 5 s wait.
  struct Case {
    int lost;
    double resent_after_s;
  } cases[] = {{1, 0.5}, {2, 1.5}, {3, 3.5}};
  for (const Case &c : cases) {
    FakeLobby server;
    server.send_ready = true;
    server.connects_to_drop = c.lost;
    server.start();
    ASSERT_TRUE(server.listening);
    push_name("Ann");
    EXPECT_EQ(war_room(), 1) << c.lost << " lost";
    EXPECT_EQ(test_keys_pending(), 0);
    server.finish();
    EXPECT_EQ(server.connects, 1) << c.lost << " lost";
    EXPECT_EQ(server.connects_to_drop, 0) << c.lost << " lost";
    std::lock_guard<std::mutex> lock(server.datagram_mutex);
    const vector<Clock::time_point> &sent = server.connect_datagrams;
    ASSERT_EQ(sent.size(), static_cast<size_t>(c.lost + 1)) << "the lost ones and the one that came through";
    double last = std::chrono::duration<double>(sent.back() - sent.front()).count();
    EXPECT_GE(last, c.resent_after_s - 0.1) << c.lost << " lost";
    EXPECT_LT(last, c.resent_after_s + 0.5) << c.lost << " lost";
  }
}

// A stand-in server on 127.0.0.1 (a port the system picks) and the War
// Room's own client host connected to it, serviced in turn by the test.
struct OwnHostLink {
  ENetHost *server = nullptr;
  ENetPeer *to_client = nullptr;

  bool open() {
    ENetAddress address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = 0;
    server = enet_host_create(&address, 2, NET_CHANNEL_COUNT, 0, 0);
    if (!server) return false;
    ENetAddress target;
    enet_address_set_host(&target, "127.0.0.1");
    target.port = server->address.port;
    war_room_open_connection(&target);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    bool up = false;
    while (!(up && to_client) && std::chrono::steady_clock::now() < deadline) {
      ENetEvent event;
      if (enet_host_service(server, &event, 1) > 0 && event.type == ENET_EVENT_TYPE_CONNECT) to_client = event.peer;
      if (enet_host_service(net_host, &event, 1) > 0 && event.type == ENET_EVENT_TYPE_CONNECT) up = true;
    }
    return up && to_client;
  }
  void close() {
    if (server) enet_host_destroy(server);
    server = nullptr;
  }
  void send(int channel, const string &bytes) {
    enet_peer_send(to_client, static_cast<enet_uint8>(channel),
                   enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
  }
  // Services both ends for ms, or until the lobby has ended.
  void run(int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline && war_room_result == WAR_ROOM_RUNNING) {
      ENetEvent event;
      while (enet_host_service(server, &event, 0) > 0)
        if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
      war_room_service();
    }
  }
};

// A "NOTE" of exactly `size` bytes whose text is `fill` letters.
string note_of_size(size_t size, char fill) {
  string bytes("NOTE\0\x02", 6);
  size_t text = size - 9;
  bytes += static_cast<char>((text + 1) >> 8);
  bytes += static_cast<char>((text + 1) & 0xFF);
  bytes += string(text, fill);
  bytes += '\0';
  return bytes;
}

TEST_F(WarRoomVisit, APacketOverTheLimitNeverArrivesAndTheStalledConnectionEnds) {
  OwnHostLink link;
  ASSERT_TRUE(link.open());
  war_room_log = static_cast<char *>(calloc(LOBBY_LOG_SIZE, 1));
  war_room_result = WAR_ROOM_RUNNING;
  // The largest packet taken: 64 KiB arrives whole.
  link.send(0, note_of_size(WAR_ROOM_MAX_PACKET_SIZE, 'a'));
  link.run(1000);
  EXPECT_EQ(string(war_room_log), "*** " + string(LOBBY_STRING_SIZE - 1, 'a') + "\n");
  // 70 KiB is refused by ENet and never acknowledged: nothing sent after it
  // comes through, on its channel or any other.
  war_room_log[0] = '\0';
  link.send(0, note_of_size(70 * 1024, 'b'));
  link.send(0, note_of_size(20, 'c'));
  link.send(1, note_of_size(20, 'd'));
  link.run(2000);
  EXPECT_STREQ(war_room_log, "");
  EXPECT_EQ(war_room_result, WAR_ROOM_RUNNING);
  // ENet then gives the connection up; the lobby ends as on any lost one.
  link.run(40000);
  EXPECT_STREQ(war_room_log, "");
  EXPECT_EQ(war_room_result, WAR_ROOM_LEAVE);
  free(war_room_log);
  war_room_log = nullptr;
  link.close();
}

// A socket on the port that never answers: the connection cannot come up.
int silent_port_socket() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(WAR_ROOM_PORT);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 100; i++) {
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  close(fd);
  return -1;
}

TEST_F(WarRoomVisit, NoServerShowsFailedUntilAKey) {
  int silent = silent_port_socket();
  ASSERT_GE(silent, 0) << "port " << WAR_ROOM_PORT << " stays taken";
  push_name("Ann");
  test_keys_push_char(KEY_SPACE, ' ');
  string top_line;
  auto start = std::chrono::steady_clock::now();
  double waited = 0;
  test_keys_on_read([&]() {
    if (test_keys_pending() != 1) return;
    waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    top_line = test_read_text(screen_updater->target, 0, 0, 40, 14);
  });
  EXPECT_EQ(war_room(), 0);
  EXPECT_EQ(test_keys_pending(), 0);
  EXPECT_EQ(top_line, " TRYING TO JOIN WAR ROOM... FAILED!  :( ");
  // The 5 s wait, a slice or so more (the pause before it does not sleep here).
  EXPECT_GE(waited, 5.0);
  EXPECT_LT(waited, 5.8);
  EXPECT_EQ(war_room_canvas, nullptr);
  EXPECT_EQ(server_peer->state, ENET_PEER_STATE_DISCONNECTED) << "the peer is reset";
  // ENet's own resends went out during the wait, and none after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  int connects = 0, datagrams = 0;
  char buffer[2048];
  for (;;) {
    ssize_t n = recv(silent, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) break;
    datagrams++;
    if (loopback_datagram_is_connect(buffer, static_cast<size_t>(n))) connects++;
  }
  EXPECT_EQ(connects, 4) << "sent at 0, 0.5, 1.5 and 3.5 s";
  EXPECT_EQ(datagrams, connects) << "nothing but CONNECTs";
  close(silent);
}

}  // namespace
