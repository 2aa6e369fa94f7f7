// What one address may take of the server, and a reader that does not keep up with what it is sent.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "lobby_fixture.h"

namespace {

// The most the server's peak memory may grow while one reader is flooded; the server under test is
// built as this program is.
#ifdef __SANITIZE_ADDRESS__
constexpr long GROWTH_MAX_KB = 48 * 1024;
#else
constexpr long GROWTH_MAX_KB = 12 * 1024;
#endif

// Connects that come together from the address, before any has finished its handshake, then finish
// them: the server answers each with "AUTH", but each past what the address may have with a disconnect.
void expect_connects_at_once(TestNet &net, const std::string &from, int count, int taken) {
  TestClient &together = net_half_open(net, "together from " + from, from, count);
  net_pump_for(net, 100);  // the server has them all before any answer is read
  together.quiet = false;
  net_pump_for(net, 500);
  int answers = 0;
  for (const Received &got : together.inbox) answers += show(got.bytes) == show(raw("AUTH"));
  EXPECT_EQ(answers, taken) << from;
  EXPECT_EQ(together.disconnected, count > taken) << from;
}

TEST_F(LobbyServerTest, SixteenConnectionsFromOneAddressThenOthersStillGetIn) {
  start();
  std::vector<TestClient *> house;
  for (int i = 0; i < 16; i++) house.push_back(&login("u" + std::to_string(i)));
  settle();
  // The 17th from the same address is not answered: nobody hears of it, and it costs no handshake.
  TestClient &extra = net_try_connect(net, "17th", "", 1000);
  EXPECT_FALSE(extra.connected);
  net_drop(net, extra);
  EXPECT_TRUE(server_log_has(*server, "127.0.0.1: connection refused: its address has as many connections as it may"));
  EXPECT_EQ(server_log(*server).find("connect #17 "), std::string::npos) << server_log(*server);
  // Seventeen that came together are all answered, and the 17th closed once its handshake is done.
  expect_connects_at_once(net, "127.0.0.9", 17, 16);
  // Another address gets in at once.
  Bytes list;
  TestClient &other = login("other", &list, "", 3000, "127.0.0.2");
  EXPECT_EQ(list_names(list).size(), 17u);
  EXPECT_TRUE(server_log_has(*server, "connect #33 127.0.0.2:"));
  // The sixteen heard of the newcomer, never of the one closed.
  net_pump_for(net, 150);
  for (TestClient *each : house) {
    ASSERT_EQ(each->inbox.size(), 1u) << each->label;
    EXPECT_EQ(show(each->inbox.front().bytes), show(raw("JOIN", {"other"}))) << each->label;
  }
  // Once one of the sixteen has gone, here let go while its name is asked for, its address may
  // connect again.
  house[0]->quiet = true;
  login("U0", nullptr, "taker", 7000, "127.0.0.2");
  EXPECT_TRUE(server_log_has(*server, "dropped #1 u0: silent for "));
  TestClient &again = login("again");
  expect_message(other, 0, box("QUIT", {S("u0")}));
  expect_message(other, 0, raw("JOIN", {"U0"}));
  expect_message(other, 0, raw("JOIN", {"again"}));
  EXPECT_FALSE(again.disconnected);
}

// Connects from the address and waits for the "AUTH"; the client, which gets nothing else.
TestClient &asked_for_a_name(TestNet &net, const std::string &label, const std::string &from) {
  TestClient &client = net_connect(net, label, 5, from);
  Received got;
  net_next(net, client, got, 3000, "AUTH");
  EXPECT_EQ(show(got.bytes), show(raw("AUTH"))) << label;
  return client;
}

TEST_F(LobbyServerTest, NewConnectionsAndNamesFromOneAddress16AtOnceThenOneASecond) {
  start();
  TestClient &watcher = login("watcher", nullptr, "", 3000, "127.0.0.3");
  settle();
  // Churn: 16 come, take a fresh name and leave at once; the 17th right behind them is closed at once.
  for (int i = 0; i < 16; i++) {
    TestClient &churn = asked_for_a_name(net, "c" + std::to_string(i), "127.0.0.2");
    net_send(churn, 0, raw("AUTH", {churn.label}));
    expect_message(churn, 0, raw("AUOK"));
    net_drop(net, churn);
  }
  TestClient &over = net_try_connect(net, "c16", "127.0.0.2", 400);
  EXPECT_FALSE(over.connected);
  net_drop(net, over);  // ENet would try again, and get in once the rate has room
  EXPECT_TRUE(server_log_has(*server, "127.0.0.2: connection refused: its address is over its rate of new connections"));
  // About a second later, one more, and no more: what the address has spent is not forgotten while
  // it has no connection.
  net_pump_for(net, 1100);
  TestClient &next = asked_for_a_name(net, "c17", "127.0.0.2");
  net_send(next, 0, raw("AUTH", {"c17"}));
  expect_message(next, 0, raw("AUOK"));
  TestClient &right_behind = net_try_connect(net, "c18", "127.0.0.2", 400);
  EXPECT_FALSE(right_behind.connected);
  net_drop(net, right_behind);

  // Names: 16 connections come and wait; 2 s later all take a name, and a 17th name right behind
  // them is refused, although its connection was within the rate.
  std::vector<TestClient *> house;
  for (int i = 0; i < 16; i++) house.push_back(&asked_for_a_name(net, "h" + std::to_string(i), "127.0.0.4"));
  net_pump_for(net, 2200);
  for (TestClient *each : house) {
    net_send(*each, 0, raw("AUTH", {each->label}));
    expect_message(*each, 0, raw("AUOK"));
  }
  net_drop(net, *house[0]);
  TestClient &late = asked_for_a_name(net, "h16", "127.0.0.4");
  net_send(late, 0, raw("AUTH", {"h16"}));
  expect_note(late, "Too many new names from your address just now");
  expect_note(late, "closes in 5 seconds");

  // The others heard of the names taken, and of nothing else.
  std::vector<std::string> expected;
  for (int i = 0; i < 16; i++) {
    expected.push_back(show(raw("JOIN", {"c" + std::to_string(i)})));
    expected.push_back(show(box("QUIT", {S("c" + std::to_string(i))})));
  }
  expected.push_back(show(raw("JOIN", {"c17"})));
  for (int i = 0; i < 16; i++) expected.push_back(show(raw("JOIN", {"h" + std::to_string(i)})));
  expected.push_back(show(box("QUIT", {S("h0")})));
  net_pump_for(net, 200);
  std::vector<std::string> news;
  for (const Received &got : watcher.inbox) news.push_back(show(got.bytes));
  EXPECT_EQ(news, expected);
  // A newcomer from another address gets in at once.
  uint64_t asked = harness_now_ms();
  login("newcomer", nullptr, "", 3000, "127.0.0.5");
  EXPECT_LT(harness_now_ms() - asked, 500u);
}

TEST_F(LobbyServerTest, AddressRatesFollowTheirOptions) {
  start({"--address-burst", "2", "--address-rate", "4"});
  expect_connects_at_once(net, "127.0.0.2", 3, 2);
  // 4 a second: the burst of 2 is full again 600 ms later, and the next after it waits a quarter second
  // (ENet tries again after half a second).
  net_pump_for(net, 100);
  for (const char *label : {"d", "e", "f"}) {
    TestClient &client = net_try_connect(net, label, "127.0.0.2", 300);
    EXPECT_EQ(client.connected, std::string(label) != "f") << label;
    net_drop(net, client);
  }
}

TEST_F(LobbyServerTest, HalfOpenConnectsFromAVictimsAddressHoldNothing) {
  start();
  // 64 connects that never finish their handshake, from the address a player then connects from.
  uint64_t sent = harness_now_ms();
  TestClient &forged = net_half_open(net, "forged", "127.0.0.6", 64);
  net_pump_for(net, 100);
  login("victim", nullptr, "", 3000, "127.0.0.6");
  // They are let go about a second after they came, and logged once a second.
  EXPECT_TRUE(server_log_has(*server, "127.0.0.6: connect let go: its handshake was not completed in time", 2000));
  uint64_t let_go = harness_now_ms() - sent;
  EXPECT_GE(let_go, 1000u);
  EXPECT_LT(let_go, 1500u);
  EXPECT_TRUE(server_log_has(*server, "127.0.0.6, in the last ", 2000));
  EXPECT_TRUE(server_log_has(*server, ": 63 connects without a handshake let go"));
  // Let go, they are sent nothing more: the server's answer is sent again 0.5, 1.5 and 3.5 s after a
  // connect while its handshake is open, and reaches whoever the forger named as the source.
  net_datagrams(net, forged, static_cast<int>(1200 - std::min<uint64_t>(1200, harness_now_ms() - sent)));
  EXPECT_EQ(net_datagrams(net, forged, 2800), 0);

  // A handshake finished 300 ms late is taken: a slow link is no forger.
  TestClient &slow = net_half_open(net, "slow", "127.0.0.7", 1);
  net_pump_for(net, 300);
  slow.quiet = false;
  expect_message(slow, 0, raw("AUTH"));
  EXPECT_TRUE(server_log_has(*server, " 127.0.0.7:"));
  EXPECT_EQ(server_log(*server).find("127.0.0.7: connect let go"), std::string::npos) << server_log(*server);
}

TEST_F(LobbyServerTest, NamedUsersFromOneAddressAreLimited) {
  start({"--users-per-address", "3"});
  TestClient &ann = login("ann");
  login("bob");
  TestClient &cy = login("cy");
  TestClient &dee = refused_login("dee", "Too many players from your address: at most 3 at once");
  EXPECT_TRUE(net_wait_disconnect(net, dee, 8000));
  for (const Received &got : dee.inbox) EXPECT_NE(tag_of(got.bytes), "AUOK");
  TestClient &eve = login("eve", nullptr, "", 3000, "127.0.0.2");
  settle();
  expect_users(eve, {"ann", "bob", "cy", "eve"});

  // A player of that address coming back under its quiet old name gets in: the old share is its own.
  cy.quiet = true;
  login("cy", nullptr, "cy again", 7000);
  // One who leaves makes room for another.
  net_drop(net, ann);
  EXPECT_TRUE(server_log_has(*server, "disconnect #1 ann"));
  login("fay");
  settle();
  expect_users(eve, {"bob", "eve", "cy", "fay"});
}

TEST_F(LobbyServerTest, EightGamesFromOneAddressWaitingOrStarted) {
  start();
  std::vector<TestClient *> makers;
  for (int i = 0; i < 10; i++) makers.push_back(&login("m" + std::to_string(i)));
  TestClient &guest = login("guest", nullptr, "", 3000, "127.0.0.2");
  settle();
  for (int i = 0; i < 8; i++) {
    net_send(*makers[i], 0, box("CREA", {I(2)}));
    expect_note(*makers[i], "waiting");
  }
  // m0's game starts: a started game still counts for its maker's address.
  net_send(guest, 0, box("PLAY", {S("m0")}));
  expect_note(guest, "You joined the game m0");
  expect_message(guest, 0, box("REDY", {I(1)}));
  settle();
  for (int i : {8, 9}) {
    net_send(*makers[i], 0, box("CREA", {I(2)}));
    expect_note(*makers[i], "Too many games from your address: at most 8 at once");
  }
  TestClient &stranger = login("stranger", nullptr, "", 3000, "127.0.0.3");
  net_send(stranger, 0, box("CREA", {I(3)}));
  expect_note(stranger, "waiting");
  // A waiting game closed by its maker's leaving frees its share; so does a started game's end.
  net_drop(net, *makers[1]);
  EXPECT_TRUE(server_log_has(*server, "game ended 'm1': its maker left before the start"));
  settle();
  net_send(*makers[8], 0, box("CREA", {I(2)}));
  expect_note(*makers[8], "Your game m8 for 2 lords is waiting");
  net_send(*makers[9], 0, box("CREA", {I(2)}));
  expect_note(*makers[9], "Too many games from your address");
  net_drop(net, *makers[0]);
  EXPECT_TRUE(server_log_has(*server, "game ended 'm0': its host m0 left"));
  net_send(*makers[9], 0, box("CREA", {I(2)}));
  expect_note(*makers[9], "Your game m9 for 2 lords is waiting");
}

// Sends the request again and again without waiting for anything: unsequenced packets need no
// acknowledgement, so the sender need not read its socket at all.
void flood_requests(TestClient &client, int count) {
  const Bytes request = box("GLST");
  for (int i = 0; i < count; i++) {
    ENetPacket *packet = enet_packet_create(request.data(), request.size(), ENET_PACKET_FLAG_UNSEQUENCED);
    if (enet_peer_send(client.peer, 0, packet) != 0) enet_packet_destroy(packet);
    if (i % 100 == 99) enet_host_flush(client.host);
  }
  enet_host_flush(client.host);
}

TEST_F(LobbyServerTest, ReaderThatDoesNotKeepUpIsDroppedAndTheServerStaysSmall) {
  start();
  TestClient &ann = login("ann");
  TestClient &bob = login("bob");
  TestClient &slow = login("slow");
  settle();
  long before_kb = server_status_kb(*server, "VmHWM");
  // It acknowledges once a second, far slower than the answers to its requests come.
  slow.service_every_ms = 1000;
  for (int round = 0; round < 30 && !slow.disconnected; round++) {
    flood_requests(slow, 5000);
    net_send(round % 2 ? ann : bob, 0, box("TALK", {S("line " + std::to_string(round))}));
    net_pump_for(net, 100);
  }
  net_pump_for(net, 500);
  // 150000 answers kept for it would be tens of megabytes (about 40 MB, and 200 MB under the address
  // sanitizer, whose freed blocks wait in quarantine); its 2 MiB and ENet's records are a few.
  long after_kb = server_status_kb(*server, "VmHWM");
  printf("server peak memory: %ld kB before the flood, %ld kB after\n", before_kb, after_kb);
  EXPECT_LT(after_kb - before_kb, GROWTH_MAX_KB) << "peak memory grew from " << before_kb << " kB to " << after_kb << " kB";
  EXPECT_TRUE(server_log_has(*server, "dropped #3 slow: ", 5000));
  EXPECT_TRUE(server_log_has(*server, "packets sent and not acknowledged, above 2097152"));
  // Each packet counts 128 bytes besides its own, so a flood of small answers is cut off within
  // 2 MiB / 128 = 16384 packets.
  std::string log = server_log(*server);
  size_t in = log.find(" bytes in ", log.find("dropped #3 slow: "));
  ASSERT_NE(in, std::string::npos) << log;
  long packets = atol(log.c_str() + in + strlen(" bytes in "));
  EXPECT_GT(packets, 0);
  EXPECT_LE(packets, 16384);
  EXPECT_TRUE(net_wait_disconnect(net, slow, 3000));
  // The War Room goes on for everyone else (once ann may talk again).
  Received got;
  do {
    ASSERT_TRUE(net_next(net, ann, got, 3000, "the news that slow has left"));
  } while (show(got.bytes) != show(box("QUIT", {S("slow")})));
  net_pump_for(net, 1100);
  net_send(ann, 0, box("TALK", {S("still here")}));
  do {
    ASSERT_TRUE(net_next(net, bob, got, 3000, "ann's line"));
  } while (show(got.bytes) != show(raw("TALK", {"ann", "still here"})));
  EXPECT_FALSE(ann.disconnected);
  EXPECT_FALSE(bob.disconnected);
}

TEST_F(LobbyServerTest, ConnectsLetGoFromManyAddressesAreCountedNotListed) {
  start();
  for (int i = 10; i < 74; i++) net_half_open(net, "forged", "127.0.0." + std::to_string(i), 1);
  // All are let go about a second later, and counted within the next second.
  net_pump_for(net, 2500);
  // 32 lines at once, the rest counted.
  std::string log = server_log(*server);
  int lines = 0;
  for (size_t at = log.find("connect let go"); at != std::string::npos; at = log.find("connect let go", at + 1)) lines++;
  const std::string others = "other addresses, lines held back: ";
  int counted = 0;
  for (size_t at = log.find(others); at != std::string::npos; at = log.find(others, at + 1))
    counted += atoi(log.c_str() + at + others.size());
  EXPECT_GE(lines, 32) << log;
  EXPECT_LE(lines, 34) << log;
  EXPECT_EQ(lines + counted, 64) << log;
}

}  // namespace
