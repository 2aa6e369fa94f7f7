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

}  // namespace
