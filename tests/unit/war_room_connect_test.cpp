// The War Room's wait for its connection, against stand-in servers on
// 127.0.0.1 (ports the system picks): through a relay that loses datagrams
// as a bad link does, and from a server that refuses the connect.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include "lobby/war_room.h"
#include "lobby_loopback.h"
#include "shell/game_state.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

ENetAddress loopback_address(enet_uint16 port) {
  ENetAddress address;
  enet_address_set_host(&address, "127.0.0.1");
  address.port = port;
  return address;
}

// A server that takes every connect, serviced in a thread of its own.
struct AcceptingServer {
  ENetHost *host = nullptr;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<int> connects{0};

  bool start() {
    ENetAddress address = loopback_address(0);
    // Room for a connection of every try, and for those a failed try leaves.
    host = enet_host_create(&address, 32, NET_CHANNEL_COUNT, 0, 0);
    if (!host) return false;
    thread = std::thread([this]() {
      while (!stop) {
        ENetEvent event;
        if (enet_host_service(host, &event, 5) <= 0) continue;
        if (event.type == ENET_EVENT_TYPE_CONNECT) connects++;
        if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
      }
    });
    return true;
  }
  void finish() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (host) enet_host_destroy(host);
    host = nullptr;
  }
};

// A UDP relay on a port of its own between the game and a server, losing
// loss_percent of the datagrams each way. Each way draws from its own seeded
// generator, so a run loses the same datagrams of each way every time.
struct LossyRelay {
  int fd = -1;
  enet_uint16 port = 0;
  sockaddr_in server{};
  sockaddr_in game{};
  bool game_known = false;
  unsigned loss_percent = 0;
  std::mt19937 to_server_draws;
  std::mt19937 to_game_draws;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  int connects_seen = 0;
  int connects_lost = 0;
  bool first_connect_lost = false;

  bool start(enet_uint16 server_port, unsigned loss, uint32_t seed) {
    loss_percent = loss;
    to_server_draws.seed(seed);
    to_game_draws.seed(seed ^ 0x9e3779b9u);
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof own;
    if (bind(fd, reinterpret_cast<sockaddr *>(&own), sizeof own) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&own), &size) != 0)
      return false;
    port = ntohs(own.sin_port);
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(server_port);
    thread = std::thread([this]() { run(); });
    return true;
  }
  void finish() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (fd >= 0) close(fd);
    fd = -1;
  }
  bool lose(std::mt19937 *draws) { return (*draws)() % 100 < loss_percent; }
  void run() {
    unsigned char buffer[65536];
    while (!stop) {
      pollfd waiting{fd, POLLIN, 0};
      if (poll(&waiting, 1, 5) <= 0) continue;
      sockaddr_in from{};
      socklen_t size = sizeof from;
      ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &size);
      if (n < 0) continue;
      bool from_server = from.sin_addr.s_addr == server.sin_addr.s_addr && from.sin_port == server.sin_port;
      std::lock_guard<std::mutex> lock(mutex);
      if (from_server) {
        if (game_known && !lose(&to_game_draws))
          sendto(fd, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&game), sizeof game);
        continue;
      }
      game = from;
      game_known = true;
      bool lost = lose(&to_server_draws);
      if (loopback_datagram_is_connect(buffer, static_cast<size_t>(n))) {
        if (connects_seen == 0) first_connect_lost = lost;
        connects_seen++;
        if (lost) connects_lost++;
      }
      if (!lost)
        sendto(fd, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&server), sizeof server);
    }
  }
};

class WarRoomConnect : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(enet_initialize(), 0); }
  void SetUp() override { test_watchdog_start(); }
};

TEST_F(WarRoomConnect, ThroughALinkLosingAFifthEachWayAtMostOneTryInTwelveFails) {
  AcceptingServer server;
  ASSERT_TRUE(server.start());
  int failed = 0, first_lost = 0, lost = 0, sent = 0;
  for (uint32_t attempt = 0; attempt < 12; attempt++) {
    // A relay of its own for each try: the server tells the tries apart by
    // their address, as it would tell players apart.
    LossyRelay relay;
    ASSERT_TRUE(relay.start(server.host->address.port, 20, 20261215u + attempt));
    ENetAddress address = loopback_address(relay.port);
    war_room_open_connection(&address);
    bool up = war_room_await_connect();
    relay.finish();
    if (!up) failed++;
    if (relay.first_connect_lost) first_lost++;
    lost += relay.connects_lost;
    sent += relay.connects_seen;
  }
  server.finish();
  printf("12 tries: %d failed; %d of %d CONNECTs lost, the first of %d tries\n", failed, lost, sent,
         first_lost);
  EXPECT_LE(failed, 1) << sent << " CONNECTs sent, " << lost << " lost";
  // The link loses the first CONNECT of some tries: with that one CONNECT
  // alone, each of those tries would fail.
  EXPECT_GE(first_lost, 2);
}

// A server that answers a CONNECT with a DISCONNECT to the connecting peer,
// before ENet gives it a peer of its own: the client hears the refusal
// while it still waits.
std::atomic<int> refusals{0};

int refuse_connect(ENetHost *host, ENetEvent *) {
  const unsigned char *data = host->receivedData;
  size_t at = loopback_first_command(data, host->receivedDataLength);
  if (at == 0 || !loopback_datagram_is_connect(data, host->receivedDataLength)) return 0;
  // The CONNECT's outgoingPeerID (after its 4-byte command header) is the
  // client's own peer index, which a reply to that peer names.
  if (host->receivedDataLength < at + 6) return 1;
  unsigned char reply[10] = {data[at + 4], data[at + 5], ENET_PROTOCOL_COMMAND_DISCONNECT, 0xFF, 0, 0,
                             0, 0, 0, 0};
  ENetBuffer buffer;
  buffer.data = reply;
  buffer.dataLength = sizeof reply;
  enet_socket_send(host->socket, &host->receivedAddress, &buffer, 1);
  refusals++;
  return 1;
}

TEST_F(WarRoomConnect, ARefusalEndsTheWaitAtOnce) {
  ENetAddress address = loopback_address(0);
  ENetHost *refuser = enet_host_create(&address, 4, NET_CHANNEL_COUNT, 0, 0);
  ASSERT_NE(refuser, nullptr);
  refuser->intercept = refuse_connect;
  std::atomic<bool> stop{false};
  std::thread thread([&]() {
    while (!stop) {
      ENetEvent event;
      enet_host_service(refuser, &event, 5);
    }
  });
  ENetAddress target = loopback_address(refuser->address.port);
  war_room_open_connection(&target);
  auto start = Clock::now();
  EXPECT_FALSE(war_room_await_connect());
  double waited = seconds_since(start);
  stop = true;
  thread.join();
  enet_host_destroy(refuser);
  EXPECT_EQ(refusals, 1);
  EXPECT_LT(waited, 0.4) << "the wait ends on the refusal, long before its 5 s and any resend";
  EXPECT_EQ(server_peer->state, ENET_PEER_STATE_DISCONNECTED);
}

}  // namespace
