// A game message the relay will not pass ends its sender's connection, never vanishing quietly.
#include <gtest/gtest.h>

#include "lobby_fixture.h"

namespace {

// What a machine sends that the relay cannot pass on.
struct Abuse {
  const char *what;
  bool from_host;
  bool lord2_asks_roster;  // false: lord 2 never asks, so what is meant for it is held
  std::vector<Bytes> messages;
};

// Many copies of the message.
std::vector<Bytes> copies(size_t count, const Bytes &message) { return std::vector<Bytes>(count, message); }

TEST_F(LobbyServerTest, UnrelayableGameMessageEndsItsSendersConnection) {
  start();
  const std::vector<Abuse> abuses = {
      {"a message of 40000 bytes from a joined machine", false, true, {Bytes(40000, 'j')}},
      {"a message of 20000 bytes from a joined machine", false, true, {Bytes(20000, 'j')}},
      {"220 messages at once from a joined machine", false, true, copies(220, box("DONE"))},
      {"10000 messages at once from a joined machine", false, true, copies(10000, box("DONE"))},
      {"4300 messages at once from the host", true, true, copies(4300, box("MOVE"))},
      {"3 MB in 30000-byte messages from the host", true, true, copies(100, Bytes(30000, 'm'))},
  };
  int round = 0;
  for (const Abuse &abuse : abuses) {
    SCOPED_TRACE(abuse.what);
    std::string tag = std::to_string(round++);
    TestClient &host = login("h" + tag);
    TestClient &lord2 = login("a" + tag);
    TestClient &lord3 = login("b" + tag);
    settle();
    start_game({&host, &lord2, &lord3});
    expect_roster(host, 1, {&host, &lord2, &lord3});
    if (abuse.lord2_asks_roster) expect_roster(lord2, 2, {&host, &lord2, &lord3});
    expect_roster(lord3, 3, {&host, &lord2, &lord3});
    // A big message a game may well send still passes.
    const Bytes large = box("MAP ", {S(std::string(3000, 'x'))});
    net_send(host, 1, large);
    expect_message(lord3, 1, large);

    TestClient &sender = abuse.from_host ? host : lord2;
    for (const Bytes &message : abuse.messages) net_send(sender, 1, message);
    EXPECT_TRUE(net_wait_disconnect(net, sender, 5000));
    if (abuse.from_host) {
      EXPECT_TRUE(net_wait_disconnect(net, lord3));
      if (abuse.lord2_asks_roster) {
        EXPECT_TRUE(net_wait_disconnect(net, lord2));
      }
    } else {
      // The host hears the lord leave, after whatever of its messages was passed on before.
      Received got;
      do {
        ASSERT_TRUE(net_next(net, host, got, 3000, "QUIT on channel 2"));
      } while (show(got.bytes) != show(Bytes{'Q', 'U', 'I', 'T', 0}));
      EXPECT_EQ(got.channel, 2);
      EXPECT_FALSE(host.disconnected);
      net_send(host, 1, box("MOVE"));
      expect_message(lord3, 1, box("MOVE"));
      net_send(lord3, 1, box("DONE"));
      expect_message(host, 3, box("DONE"));
    }
    int sender_id = abuse.from_host ? round * 3 - 2 : round * 3 - 1;  // three logins a round
    EXPECT_TRUE(server_log_has(*server, "closing #" + std::to_string(sender_id) + " " + sender.label +
                                            ": game messages over the rate limit"));
    net.clients.clear();
    settle();
  }
}

// Messages a lord sends in two batches, the second after a pause; whether its connection ends.
struct Budget {
  const char *what;
  bool from_host;
  int first;
  int pause_ms;
  int second;
  size_t size;  // of each message; 5 is a bare tag
  bool ends;
};

TEST_F(LobbyServerTest, EachRoleHasItsOwnGameBudget) {
  start();
  // A joined lord: 200 messages and 16 KiB at once, then 50 messages and 4 KiB a second. The host:
  // 4000 messages and 1 MiB at once, then 1000 messages and 256 KiB a second. Every case leaves
  // room for a few hundred milliseconds of the test's own delays.
  const std::vector<Budget> budgets = {
      {"joined: 200 at once", false, 200, 0, 0, 5, false},
      {"joined: 220 at once", false, 220, 0, 0, 5, true},
      {"joined: 200, then 40 a second later", false, 200, 1000, 40, 5, false},
      {"joined: 200, then 70 a second later", false, 200, 1000, 70, 5, true},
      {"joined: 4 of 4096 bytes at once", false, 4, 0, 0, 4096, false},
      {"joined: 5 of 4096 bytes at once", false, 5, 0, 0, 4096, true},
      {"host: 4000 at once", true, 4000, 0, 0, 5, false},
      {"host: 4300 at once", true, 4300, 0, 0, 5, true},
      {"host: 4000, then 800 a second later", true, 4000, 1000, 800, 5, false},
      {"host: 4000, then 1300 a second later", true, 4000, 1000, 1300, 5, true},
      {"host: 16 of 65536 bytes (1 MiB) at once", true, 16, 0, 0, 65536, false},
      {"host: 16 of 65536 bytes, then 2 a second later", true, 16, 1000, 2, 65536, false},
      {"host: 20 of 65536 bytes at once", true, 20, 0, 0, 65536, true},
  };
  int round = 0;
  for (const Budget &budget : budgets) {
    SCOPED_TRACE(budget.what);
    std::string tag = std::to_string(round++);
    TestClient &host = login("h" + tag);
    TestClient &lord2 = login("j" + tag);
    settle();
    start_game({&host, &lord2});
    expect_roster(host, 1, {&host, &lord2});
    expect_roster(lord2, 2, {&host, &lord2});
    // The roster request took a token; the bucket is full again after a moment.
    settle();
    TestClient &sender = budget.from_host ? host : lord2;
    TestClient &target = budget.from_host ? lord2 : host;
    const Bytes message = budget.size == 5 ? box("DONE") : Bytes(budget.size, 'b');
    for (int i = 0; i < budget.first; i++) net_send(sender, 1, message);
    if (budget.pause_ms) net_pump_for(net, budget.pause_ms);
    for (int i = 0; i < budget.second; i++) net_send(sender, 1, message);
    if (budget.ends) {
      EXPECT_TRUE(net_wait_disconnect(net, sender, 5000));
      EXPECT_TRUE(server_log_has(*server, sender.label + ": game messages over the rate limit"));
    } else {
      int total = budget.first + budget.second;
      for (int i = 0; i < total; i++) {
        Received got;
        ASSERT_TRUE(net_next(net, target, got, 5000, "message " + std::to_string(i + 1) + " of " + std::to_string(total)));
        ASSERT_EQ(got.bytes.size(), budget.size);
      }
      expect_silence(target, 100);
      EXPECT_FALSE(sender.disconnected);
    }
    net.clients.clear();
    settle();
  }
}

// A message of the size whose bytes are not all alike, so that a change on the way shows.
Bytes patterned(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>((i * 7 + seed) % 251);
  return bytes;
}

TEST_F(LobbyServerTest, GameMessagesUpTo65536BytesPassUnchanged) {
  start();
  enum Outcome { passes, never_arrives, ends_sender };
  struct Case {
    size_t size;
    bool from_host;
    Outcome outcome;
  };
  // The host's largest message is an army list of 60010 bytes; the game takes up to 65536. ENet
  // refuses anything bigger before the relay sees it. A joined lord may send no more than its
  // 16384-byte budget at once.
  const std::vector<Case> cases = {
      {60010, true, passes},  {65535, true, passes},   {65536, true, passes},
      {65537, true, never_arrives}, {16384, false, passes}, {16385, false, ends_sender},
  };
  int round = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes from " + (c.from_host ? "the host" : "a joined machine"));
    std::string tag = std::to_string(round++);
    TestClient &host = login("h" + tag);
    TestClient &lord2 = login("j" + tag);
    settle();
    start_game({&host, &lord2});
    expect_roster(host, 1, {&host, &lord2});
    expect_roster(lord2, 2, {&host, &lord2});
    settle();  // the roster request's bytes are back in the budget
    TestClient &sender = c.from_host ? host : lord2;
    TestClient &target = c.from_host ? lord2 : host;
    const Bytes message = patterned(c.size, static_cast<uint8_t>(round));
    net_send(sender, 1, message);
    if (c.outcome == passes) {
      Received got;
      ASSERT_TRUE(net_next(net, target, got, 3000, "the message of " + std::to_string(c.size) + " bytes"));
      EXPECT_EQ(got.channel, c.from_host ? 1 : 2);
      EXPECT_EQ(got.bytes.size(), c.size);
      EXPECT_TRUE(got.bytes == message) << "the bytes were changed on the way";
      expect_silence(target, 100);
      EXPECT_FALSE(sender.disconnected);
    } else if (c.outcome == never_arrives) {
      expect_silence(target, 1000);
      EXPECT_EQ(server_log(*server).find("closing #"), std::string::npos) << server_log(*server);
    } else {
      EXPECT_TRUE(net_wait_disconnect(net, sender));
      for (const Received &each : target.inbox) EXPECT_NE(each.bytes.size(), c.size) << "it was passed on";
      EXPECT_TRUE(server_log_has(*server, sender.label + ": game messages over the rate limit"));
    }
    net.clients.clear();
    settle();
  }
}

// The messages of lord k in order: "ASGN" k, i.
Bytes numbered(int lord, int i) { return box("ASGN", {I(lord), I(i)}); }

TEST_F(LobbyServerTest, HoldOfAMachineWithoutItsRosterFullEndsThatMachine) {
  start();
  struct Case {
    int messages;
    size_t size;  // 0: small numbered ones
    bool kept;
  };
  // The host sends on channel 1 to lord 2, who has not asked for its roster, and lord 3, who has:
  // lord 2's hold keeps 4400 messages or 1 MiB (17 army lists of 60010 bytes, not 18).
  const std::vector<Case> cases = {{4400, 0, true}, {4401, 0, false}, {17, 60010, true}, {18, 60010, false}};
  int round = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.messages) + " messages of " + std::to_string(c.size) + " bytes");
    std::string tag = std::to_string(round++);
    TestClient &host = login("h" + tag);
    TestClient &lord2 = login("j" + tag);
    TestClient &lord3 = login("k" + tag);
    settle();
    start_game({&host, &lord2, &lord3});
    expect_roster(host, 1, {&host, &lord2, &lord3});
    expect_roster(lord3, 3, {&host, &lord2, &lord3});
    auto message = [&](int i) {
      if (!c.size) return numbered(1, i);
      Bytes big = patterned(c.size, static_cast<uint8_t>(i));
      big[0] = static_cast<uint8_t>(i);
      return big;
    };
    for (int i = 0; i < c.messages; i++) {
      // Half a second after half of the big ones, and a second after 3900 small ones, so that the
      // host stays inside its budgets.
      if (c.size && i == c.messages / 2) net_pump_for(net, 500);
      if (!c.size && i == 3900) net_pump_for(net, 1000);
      net_send(host, 1, message(i));
    }
    // Lord 3 gets them all, whatever becomes of lord 2.
    for (int i = 0; i < c.messages; i++) {
      Received got;
      ASSERT_TRUE(net_next(net, lord3, got, 5000, "message " + std::to_string(i + 1)));
      ASSERT_TRUE(got.bytes == message(i)) << "message " << i + 1;
    }
    if (!c.kept) {
      EXPECT_TRUE(net_wait_disconnect(net, lord2, 3000));
      expect_message(host, 2, Bytes{'Q', 'U', 'I', 'T', 0});
      EXPECT_TRUE(server_log_has(*server, "closing #" + std::to_string(round * 3 - 1) + " " + lord2.label +
                                              ": lord 2 has not asked for its roster"));
      net_send(host, 1, box("MOVE"));
      expect_message(lord3, 1, box("MOVE"));
      EXPECT_FALSE(host.disconnected);
      EXPECT_FALSE(lord3.disconnected);
      net.clients.clear();
      settle();
      continue;
    }
    net_pump_for(net, 500);
    EXPECT_FALSE(lord2.disconnected);
    EXPECT_TRUE(lord2.inbox.empty()) << show(lord2.inbox.front().bytes);
    expect_roster(lord2, 2, {&host, &lord2, &lord3});
    for (int i = 0; i < c.messages; i++) {
      Received got;
      ASSERT_TRUE(net_next(net, lord2, got, 5000, "held message " + std::to_string(i + 1)));
      EXPECT_EQ(got.channel, 1);
      ASSERT_TRUE(got.bytes == message(i)) << "held message " << i + 1;
    }
    expect_silence(lord2, 200);
    EXPECT_FALSE(host.disconnected);
    net.clients.clear();
    settle();
  }
}

// A 1 KiB message that carries its number.
Bytes kibibyte(int i) {
  Bytes bytes(1024, 'k');
  for (int b = 0; b < 4; b++) bytes[b] = static_cast<uint8_t>(i >> (8 * b));
  return bytes;
}

// Takes the next messages of the host, which must be those of each lord (sent[lord]), each lord's
// in order on its own channel.
void expect_held(TestNet &net, TestClient &host, const std::vector<std::vector<Bytes>> &sent) {
  std::vector<size_t> next(sent.size(), 0);
  size_t total = 0;
  for (const auto &each : sent) total += each.size();
  for (size_t i = 0; i < total; i++) {
    Received got;
    ASSERT_TRUE(net_next(net, host, got, 5000, "held message " + std::to_string(i + 1)));
    ASSERT_LT(got.channel, sent.size()) << show(got.bytes);
    ASSERT_LT(next[got.channel], sent[got.channel].size()) << "more from lord " << int(got.channel);
    ASSERT_TRUE(got.bytes == sent[got.channel][next[got.channel]])
        << "from lord " << int(got.channel) << ": " << show(got.bytes);
    next[got.channel]++;
  }
}

TEST_F(LobbyServerTest, HostWhoseRosterIsLateKeepsItsGame) {
  start();
  // Game a: three lords each at their full message budget, and the host's roster 9.5 s after the
  // start. Games b and c: one lord at its full byte budget in 1 KiB messages, one at its full message
  // budget, each until it passes its share of a host whose roster is later still. Each batch leaves
  // the budget a little to spare, so that the timing of the packets cannot put a lord over it.
  std::vector<TestClient *> a = {&login("ha")}, b = {&login("hb")}, c = {&login("hc")};
  for (int k = 2; k <= 4; k++) a.push_back(&login("a" + std::to_string(k)));
  b.push_back(&login("b2"));
  c.push_back(&login("c2"));
  settle();
  for (const auto *game : {&a, &b, &c}) {
    start_game(*game);
    for (size_t k = 2; k <= game->size(); k++) expect_roster(*(*game)[k - 1], static_cast<int>(k), *game);
  }
  settle();
  std::vector<std::vector<Bytes>> sent_a(5);
  std::vector<Bytes> sent_b, sent_c;
  for (int batch = 0; batch <= 17; batch++) {
    int small = batch == 0 ? 190 : 50;  // 200 at once, then 50 a second
    int large = batch == 0 ? 15 : 4;    // 16 KiB at once, then 4 KiB a second
    for (int k = 2; k <= 4 && batch <= 9; k++)
      for (int i = 0; i < small; i++) {
        sent_a[k].push_back(numbered(k, static_cast<int>(sent_a[k].size())));
        net_send(*a[k - 1], 1, sent_a[k].back());
      }
    for (int i = 0; i < large && !b[1]->disconnected; i++) {
      sent_b.push_back(kibibyte(static_cast<int>(sent_b.size())));
      net_send(*b[1], 1, sent_b.back());
    }
    for (int i = 0; i < small && !c[1]->disconnected; i++) {
      sent_c.push_back(numbered(2, static_cast<int>(sent_c.size())));
      net_send(*c[1], 1, sent_c.back());
    }
    if (batch != 9) {
      net_pump_for(net, 1020);
      continue;
    }
    net_pump_for(net, 300);
    // 9.5 s late: the host loses nothing, whatever its lords sent within their budgets.
    ASSERT_FALSE(a[0]->disconnected);
    expect_roster(*a[0], 1, a);
    for (int k = 2; k <= 4; k++) ASSERT_EQ(sent_a[k].size(), 640u);
    expect_held(net, *a[0], sent_a);
    net_pump_for(net, 720);
  }
  for (TestClient *each : a) EXPECT_FALSE(each->disconnected) << each->label;
  // The lord over its share is the one that goes; its host keeps what it held and hears it leave.
  struct Over {
    std::vector<TestClient *> *game;
    std::vector<Bytes> *sent;
    const char *held;
  };
  for (const Over &over : {Over{&b, &sent_b, "(64 messages, 65536 bytes)"}, Over{&c, &sent_c, "(1024 messages, "}}) {
    TestClient &host = *(*over.game)[0];
    SCOPED_TRACE(host.label);
    EXPECT_TRUE((*over.game)[1]->disconnected);
    EXPECT_TRUE(server_log_has(*server, (*over.game)[1]->label + ": its host has not asked for its roster and lord 2's "
                                        "messages are above its share of what is held " + over.held));
    EXPECT_FALSE(host.disconnected);
    expect_roster(host, 1, *over.game);
    size_t held = std::string(over.held) == "(64 messages, 65536 bytes)" ? 64 : 1024;
    ASSERT_GT(over.sent->size(), held);
    expect_held(net, host, {{}, {}, std::vector<Bytes>(over.sent->begin(), over.sent->begin() + held)});
    expect_message(host, 2, Bytes{'Q', 'U', 'I', 'T', 0});
  }
}

TEST_F(LobbyServerTest, MachineThatHasNotAskedForItsRosterWithin30SecondsIsCutOff) {
  start();
  // In game x the joined lord never asks for its roster, in game y the host never does.
  TestClient &hx = login("hx"), &x2 = login("x2"), &hy = login("hy"), &y2 = login("y2");
  settle();
  start_game({&hx, &x2});
  start_game({&hy, &y2});
  uint64_t started = harness_now_ms();
  expect_roster(hx, 1, {&hx, &x2});
  expect_roster(y2, 2, {&hy, &y2});
  for (int i = 0; i < 100; i++) net_send(hx, 1, numbered(1, i));  // held for x2 until it goes
  net_pump_for(net, static_cast<int>(29000 - (harness_now_ms() - started)));
  for (TestClient *each : {&hx, &x2, &hy, &y2}) EXPECT_FALSE(each->disconnected) << each->label << " after 29 s";
  EXPECT_TRUE(net_wait_disconnect(net, x2, 2000));
  EXPECT_TRUE(net_wait_disconnect(net, hy, 2000));
  EXPECT_TRUE(net_wait_disconnect(net, y2, 2000));
  EXPECT_TRUE(server_log_has(*server, "x2: lord 2 has not asked for its roster within 30000 ms of its game's start"));
  EXPECT_TRUE(server_log_has(*server, "hy: lord 1 has not asked for its roster within 30000 ms of its game's start"));
  EXPECT_TRUE(server_log_has(*server, "game ended 'hy': its host hy left"));
  // x's host goes on without its lord.
  expect_message(hx, 2, Bytes{'Q', 'U', 'I', 'T', 0});
  EXPECT_FALSE(hx.disconnected);
}

// The host of the game, scripted as the game's host answers: each message of lord k (on channel
// k) gets "PONG" k and, for a line of chat, "TALK" k with its text, both on channel 1 to every
// joined machine. Everything it sends on channel 1 is kept in order.
struct StandInHost {
  TestClient *client;
  std::vector<Bytes> sent;
};

void stand_in_send(StandInHost &host, uint8_t channel, const Bytes &message) {
  net_send(*host.client, channel, message);
  host.sent.push_back(message);
}

// Services everyone for the time, the stand-in answering what reaches it.
void pump_answering(TestNet &net, StandInHost &host, int ms) {
  uint64_t end = harness_now_ms() + ms;
  do {
    net_pump(net);
    while (!host.client->inbox.empty()) {
      Received got = std::move(host.client->inbox.front());
      host.client->inbox.pop_front();
      if (got.channel < 2) continue;
      stand_in_send(host, 1, box("PONG", {I(got.channel)}));
      if (tag_of(got.bytes) == "TALK") stand_in_send(host, 1, box("TALK", {I(got.channel), S(box_text(got.bytes))}));
    }
    usleep(1000);
  } while (harness_now_ms() < end);
}

TEST_F(LobbyServerTest, JoinedMachineWhoseRosterIsLateLosesNothingToItsLordsChat) {
  start();
  TestClient &host = login("host");
  TestClient &lord2 = login("two");
  TestClient &lord3 = login("three");
  TestClient &late = login("late");
  settle();
  std::vector<TestClient *> lords = {&host, &lord2, &lord3, &late};
  start_game(lords);
  uint64_t started = harness_now_ms();
  for (int k = 1; k <= 3; k++) expect_roster(*lords[k - 1], k, lords);
  StandInHost stand_in{&host, {}};
  // The host's own start: the map, then a turn start with an army list at its largest for lord 4.
  const Bytes army = patterned(60010, 4);
  stand_in_send(stand_in, 1, box("MAP ", {S(std::string(700, 'm'))}));
  for (const Bytes &message : {box("SLDR", {I(1), I(99)}), box("ARST"), army}) {
    pump_answering(net, stand_in, 50);
    net_send(host, 4, message);
    stand_in.sent.push_back(message);
  }
  pump_answering(net, stand_in, 50);
  stand_in_send(stand_in, 1, box("MOVE"));
  // Three lords, the late one too, at their full chat budget (200 at once, then 50 a second) for
  // 10 s, each batch leaving a few to spare; the late one asks for its roster 9.5 s after the start.
  uint64_t first = harness_now_ms();
  for (int batch = 0; batch <= 9; batch++) {
    int lines = batch == 0 ? 190 : 50;
    for (int k = 2; k <= 4; k++)
      for (int i = 0; i < lines; i++)
        net_send(*lords[k - 1], 1, box("TALK", {S(std::to_string(k) + " says " + std::to_string(batch * 100 + i))}));
    if (batch < 9) pump_answering(net, stand_in, static_cast<int>(first + 1020 * (batch + 1) - harness_now_ms()));
  }
  pump_answering(net, stand_in, static_cast<int>(started + 9500 - harness_now_ms()));
  ASSERT_FALSE(late.disconnected) << "cut before it asked for its roster";
  net_send(late, 0, box("WHO "));
  pump_answering(net, stand_in, 1500);
  // 3840 answers are more than a hold of 1024 would have kept.
  ASSERT_EQ(stand_in.sent.size(), 3u * 640 * 2 + 5);
  for (TestClient *each : lords) EXPECT_FALSE(each->disconnected) << each->label;
  ASSERT_FALSE(late.inbox.empty());
  EXPECT_EQ(show(late.inbox.front().bytes), show(box("WHO ", {I(4), I(4), S("host"), S("two"), S("three"), S("late")})));
  late.inbox.pop_front();
  ASSERT_EQ(late.inbox.size(), stand_in.sent.size());
  for (size_t i = 0; i < stand_in.sent.size(); i++) {
    ASSERT_EQ(late.inbox[i].channel, 1) << i;
    ASSERT_TRUE(late.inbox[i].bytes == stand_in.sent[i]) << "message " << i << ": " << show(late.inbox[i].bytes);
  }
  EXPECT_EQ(server_log(*server).find("closing #"), std::string::npos) << server_log(*server);
}

}  // namespace
