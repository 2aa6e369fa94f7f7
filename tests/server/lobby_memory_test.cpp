// The lobby server as a process under a flood of named users that never acknowledge: its memory.
// A program of its own, so that CTest can give its one busy core to it alone.
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "lobby_fixture.h"

namespace {

// Named users that never acknowledge anything, as forged handshakes make them: each a real ENet
// client from one of many loopback addresses that connects, sends its name along with its
// handshake's acknowledgement (two datagrams in all) and is never serviced again. Its host is
// destroyed without a word, so that whatever the server sends it is lost.
struct Forgers {
  int port = 0;
  int started = 0, named = 0;
  std::vector<std::pair<ENetHost *, uint64_t>> connecting;  // with when each started
};

// Starts the next forged user, from 127.0.0.10 to 127.0.0.249 in turn.
void forger_start(Forgers &forgers) {
  ENetAddress local;
  enet_address_set_host_ip(&local, ("127.0.0." + std::to_string(10 + forgers.started % 240)).c_str());
  local.port = 0;
  forgers.started++;
  ENetHost *host = enet_host_create(&local, 1, 5, 0, 0);
  if (!host) return;
  ENetAddress server;
  enet_address_set_host_ip(&server, "127.0.0.1");
  server.port = static_cast<enet_uint16>(forgers.port);
  enet_host_connect(host, &server, 5, 0);
  enet_host_flush(host);
  forgers.connecting.push_back({host, harness_now_ms()});
}

// Names the forged users whose connect has come through; forgets those still waiting after 3 s.
void forgers_service(Forgers &forgers) {
  for (size_t i = 0; i < forgers.connecting.size();) {
    ENetHost *host = forgers.connecting[i].first;
    ENetEvent event;
    bool done = harness_now_ms() - forgers.connecting[i].second > 3000;
    while (!done && enet_host_service(host, &event, 0) > 0) {
      if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
      if (event.type != ENET_EVENT_TYPE_CONNECT) continue;
      Bytes name = raw("AUTH", {"f" + std::to_string(forgers.named++)});
      enet_peer_send(event.peer, 0, enet_packet_create(name.data(), name.size(), ENET_PACKET_FLAG_RELIABLE));
      enet_host_flush(host);
      done = true;
    }
    if (!done) {
      i++;
      continue;
    }
    enet_host_destroy(host);
    forgers.connecting[i] = forgers.connecting.back();
    forgers.connecting.pop_back();
  }
}

// The most the server's peak memory may reach under the flood below; the server under test is built
// as this program is, and the address sanitizer's own records and quarantine take far more.
// The sanitized server also names the users several times slower, and a machine that runs other
// tests beside it slower still: its flood may never keep enough of them at once to reach the total,
// so there only the bound on memory is asked.
#ifdef __SANITIZE_ADDRESS__
constexpr long FLOOD_PEAK_MAX_KB = 1024 * 1024;
constexpr bool FLOOD_REACHES_TOTAL = false;
#else
constexpr long FLOOD_PEAK_MAX_KB = 128 * 1024;
constexpr bool FLOOD_REACHES_TOTAL = true;
#endif

// The numbers written right after each place the text is found in the log.
std::vector<long long> numbers_after(const std::string &log, const std::string &text) {
  std::vector<long long> numbers;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
    numbers.push_back(atoll(log.c_str() + at + text.size()));
  return numbers;
}

TEST_F(LobbyServerTest, NamedUsersThatNeverAcknowledgeLeaveTheServerWithin128MB) {
  start();
  TestClient &watcher = login("watcher", nullptr, "", 3000, "127.0.0.2");
  settle();
  long before_kb = server_status_kb(*server, "VmHWM");
  // About 200 named users a second, 400 datagrams, for 40 s.
  Forgers forgers;
  forgers.port = server->port;
  uint64_t start_ms = harness_now_ms();
  for (uint64_t elapsed = 0; elapsed < 40000; elapsed = harness_now_ms() - start_ms) {
    while (static_cast<uint64_t>(forgers.started) * 5 < elapsed) forger_start(forgers);
    forgers_service(forgers);
    net_pump(net);
    watcher.inbox.clear();  // the War Room's news of them all
    usleep(500);
  }
  for (auto &each : forgers.connecting) enet_host_destroy(each.first);
  forgers.connecting.clear();
  long peak_kb = server_status_kb(*server, "VmHWM");
  std::string log = server_log(*server);
  std::vector<long long> totals = numbers_after(log, "the most of all, while all clients' ");
  long long most = totals.empty() ? 0 : *std::max_element(totals.begin(), totals.end());
  printf("%d forged users sent, %d named, %zu let go past the total (at most %lld kept then), %zu reset with "
         "nothing acknowledged; server peak memory %ld kB before, %ld kB after\n",
         forgers.started, forgers.named, totals.size(), most,
         numbers_after(log, "nothing acknowledged within 5000").size(), before_kb, peak_kb);
  EXPECT_LE(peak_kb, FLOOD_PEAK_MAX_KB);
  EXPECT_GT(forgers.named, 1000);
  // What the server kept for them all reached its total, and went past it by no more than one
  // event's sends before the largest went.
  if (FLOOD_REACHES_TOTAL) {
    EXPECT_FALSE(totals.empty()) << log;
    EXPECT_NE(log.find("are above 67108864"), std::string::npos);
  }
  for (long long total : totals) {
    EXPECT_GT(total, 64ll << 20);
    EXPECT_LE(total, (64ll << 20) + (1 << 20));
  }
  EXPECT_NE(log.find(": nothing acknowledged within 5000 ms of its connect"), std::string::npos);
  // Once the last of them have gone (5 s after their connect, or at ENet's own time-out) the War
  // Room works again.
  auto count = [](const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  };
  uint64_t drained_by = harness_now_ms() + 30000;
  do {
    net_pump_for(net, 100);
    watcher.inbox.clear();
    log = server_log(*server);
  } while (count(log, " connect #") > count(log, " dropped #") + count(log, " disconnect #") + 1 &&
           harness_now_ms() < drained_by);
  printf("all gone %llu ms after the flood\n", (unsigned long long)(harness_now_ms() - start_ms - 40000));
  // The one who reads is never the largest, so never the one let go. (On a machine short of CPU the
  // flood may still keep the server from hearing its acknowledgements in time, and ENet may let
  // it go.)
  EXPECT_EQ(log.find("dropped #1 watcher"), std::string::npos) << log;
  printf("the watcher %s\n", watcher.disconnected || log.find("disconnect #1 watcher") != std::string::npos
                                   ? "was let go by ENet's own time-out" : "kept its connection");
  TestClient &late = login("late", nullptr, "", 5000, "127.0.0.3");
  TestClient &later = login("later", nullptr, "", 5000, "127.0.0.4");
  net_send(later, 0, box("TALK", {S("anyone?")}));
  Received got;
  do {
    ASSERT_TRUE(net_next(net, late, got, 5000, "later's line"));
  } while (show(got.bytes) != show(raw("TALK", {"later", "anyone?"})));
}

}  // namespace
