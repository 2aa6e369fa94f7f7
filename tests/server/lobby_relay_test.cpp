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
      {"a message of 40000 bytes from the host", true, true, {Bytes(40000, 'h')}},
      {"10000 messages at once from a joined machine", false, true, copies(10000, box("DONE"))},
      {"3 MB in 30000-byte messages from the host", true, true, copies(100, Bytes(30000, 'm'))},
      {"3000 messages for a lord that never asks for its roster", true, false, copies(3000, box("MOVE"))},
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
    EXPECT_TRUE(server_log_has(*server, "closing #" + std::to_string(sender_id) + " " + sender.label + ":"));
    net.clients.clear();
    settle();
  }
  std::string log = server_log(*server);
  for (const char *why : {"game message of 40000 bytes", "over the rate limit", "has not asked for its roster"})
    EXPECT_NE(log.find(why), std::string::npos) << why << " missing from\n" << log;
}

// A message of the size whose bytes are not all alike, so that a change on the way shows.
Bytes patterned(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>((i * 7 + seed) % 251);
  return bytes;
}

TEST_F(LobbyServerTest, GameMessagesUpTo32768BytesPassUnchanged) {
  start();
  struct Case {
    size_t size;
    bool from_host;
    bool passes;
  };
  const std::vector<Case> cases = {
      {32767, true, true},  {32768, true, true},  {32769, true, false},
      {32768, false, true}, {32769, false, false},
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
    TestClient &sender = c.from_host ? host : lord2;
    TestClient &target = c.from_host ? lord2 : host;
    const Bytes message = patterned(c.size, static_cast<uint8_t>(round));
    net_send(sender, 1, message);
    if (c.passes) {
      Received got;
      ASSERT_TRUE(net_next(net, target, got, 3000, "the message of " + std::to_string(c.size) + " bytes"));
      EXPECT_EQ(got.channel, c.from_host ? 1 : 2);
      EXPECT_EQ(got.bytes.size(), c.size);
      EXPECT_TRUE(got.bytes == message) << "the bytes were changed on the way";
      expect_silence(target, 100);
      EXPECT_FALSE(sender.disconnected);
    } else {
      EXPECT_TRUE(net_wait_disconnect(net, sender));
      for (const Received &each : target.inbox) EXPECT_NE(each.bytes.size(), c.size) << "it was passed on";
      EXPECT_TRUE(server_log_has(*server, sender.label + ": game message of 32769 bytes, above 32768"));
    }
    net.clients.clear();
    settle();
  }
}

TEST_F(LobbyServerTest, HoldForAMachineWithoutItsRosterKeeps1024Messages) {
  start();
  struct Case {
    int messages;
    bool from_host;  // else lord 2 sends to a host that has not asked for its roster
    bool kept;
  };
  const std::vector<Case> cases = {
      {1024, true, true}, {1025, true, false}, {1024, false, true}, {1025, false, false}};
  int round = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.messages) + " messages from " + (c.from_host ? "the host" : "lord 2"));
    std::string tag = std::to_string(round++);
    TestClient &host = login("h" + tag);
    TestClient &lord2 = login("j" + tag);
    settle();
    start_game({&host, &lord2});
    TestClient &sender = c.from_host ? host : lord2;
    TestClient &target = c.from_host ? lord2 : host;
    expect_roster(sender, c.from_host ? 1 : 2, {&host, &lord2});
    for (int i = 0; i < c.messages; i++) net_send(sender, 1, box("MOVE", {I(i)}));
    if (!c.kept) {
      EXPECT_TRUE(net_wait_disconnect(net, sender, 5000));
      EXPECT_TRUE(server_log_has(*server, sender.label + ": game messages for lord " +
                                               std::string(c.from_host ? "2" : "1") +
                                               ", who has not asked for its roster"));
      net.clients.clear();
      settle();
      continue;
    }
    // Give every message time to reach the server before the roster is asked for.
    net_pump_for(net, 1000);
    EXPECT_FALSE(sender.disconnected);
    EXPECT_TRUE(target.inbox.empty()) << show(target.inbox.front().bytes);
    expect_roster(target, c.from_host ? 2 : 1, {&host, &lord2});
    for (int i = 0; i < c.messages; i++) {
      Received got;
      ASSERT_TRUE(net_next(net, target, got, 3000, "held message " + std::to_string(i + 1)));
      EXPECT_EQ(got.channel, c.from_host ? 1 : 2);
      ASSERT_EQ(show(got.bytes), show(box("MOVE", {I(i)}))) << "held message " << i + 1;
    }
    expect_silence(target, 200);
    EXPECT_FALSE(sender.disconnected);
    net_send(sender, 1, box("DONE"));
    expect_message(target, c.from_host ? 1 : 2, box("DONE"));
    net.clients.clear();
    settle();
  }
}

}  // namespace
