// Names at their limits, bytes that are not text, and a name coming back while its old
// connection has gone quiet.
#include <gtest/gtest.h>

#include "lobby_fixture.h"
#include "shell/text_valid.h"

namespace {

// True when no message the client got holds a NOTE (a refusal would be one).
bool no_note(const TestClient &client) {
  for (const Received &got : client.inbox)
    if (tag_of(got.bytes) == "NOTE") return false;
  return true;
}

TEST_F(LobbyServerTest, NamesAtTheLimits) {
  start();
  TestClient &watcher = login("w");
  struct Case {
    std::string name;
    const char *why;  // null: accepted
  };
  const std::vector<Case> cases = {
      {"k", nullptr},
      {"abcdefgh", nullptr},
      {"Sir Kay", nullptr},
      {"~!@#$%^&", nullptr},
      {"", "name is needed"},
      {"abcdefghi", "at most 8"},
      {" kay", "begin or end"},
      {"kay ", "begin or end"},
      {"k\xe9y", "printable ASCII"},
      {"\x80", "printable ASCII"},
      {"ab\x7f", "printable ASCII"},
      {"ABCDEFGH", "already in the War Room"},
      {"K", "already in the War Room"},
      {"sir kay", "already in the War Room"},
  };
  std::vector<std::string> accepted = {"w"};
  std::vector<TestClient *> refused;
  for (const Case &c : cases) {
    if (!c.why) {
      Bytes list;
      login(c.name, &list);
      accepted.push_back(c.name);
      EXPECT_EQ(list_names(list), accepted) << "after " << c.name;
      continue;
    }
    refused.push_back(&refused_login(c.name, c.why));
  }
  for (TestClient *client : refused) {
    EXPECT_TRUE(net_wait_disconnect(net, *client, 8000)) << client->label;
    for (const Received &got : client->inbox) EXPECT_NE(tag_of(got.bytes), "AUOK") << client->label;
  }
  settle();
  expect_users(watcher, accepted);
}

TEST_F(LobbyServerTest, BytesThatAreNotTextNeverReachAClient) {
  start();
  TestClient &ann = login("ann");
  TestClient &bob = login("bob");
  settle();
  struct Case {
    std::string sent, heard;
  };
  const std::vector<Case> chats = {
      {"hi \xff\x8d\x8d\x8d\x8d\x8d\x8d\x8d there", "hi ???????? there"},
      {"cut \xe2\x82", "cut ??"},
      {"\xfe\xbf lead", "?? lead"},
      // Valid text passes as it is, whatever its script.
      {"caf\xc3\xa9 \xe2\x82\xac" "5 \xf0\x9f\x8f\xb0", "caf\xc3\xa9 \xe2\x82\xac" "5 \xf0\x9f\x8f\xb0"},
  };
  for (const Case &c : chats) {
    net_send(bob, 0, box("TALK", {S(c.sent)}));
    expect_message(ann, 0, raw("TALK", {"bob", c.heard}));
  }

  net_send(bob, 0, box("PLAY", {S("no\xff\x80game")}));
  Received got;
  ASSERT_TRUE(net_next(net, bob, got, 3000, "the note about the game it could not join"));
  EXPECT_EQ(box_text(got.bytes), "No game called no??game is waiting (/GAMES lists them).");

  TestClient &bad = refused_login("x\xff\xfe", "printable ASCII");
  EXPECT_TRUE(net_wait_disconnect(net, bad, 8000));
  for (const Received &each : bad.inbox) EXPECT_TRUE(text_is_valid(box_text(each.bytes).c_str())) << show(each.bytes);

  expect_silence(ann);
  std::string log = server_log(*server);
  EXPECT_TRUE(text_is_valid(log.c_str())) << log;
  EXPECT_NE(log.find("name refused #3 'x?" "?'"), std::string::npos) << log;
}

TEST_F(LobbyServerTest, ControlBytesInChatArriveAsBlanks) {
  start();
  TestClient &ann = login("ann");
  TestClient &bob = login("bob");
  settle();
  struct Case {
    std::string sent, heard;
  };
  // At most five lines: chat's burst.
  const std::vector<Case> chats = {
      {"del\x7fhere", "del here"},
      {"\x7f\x7f", "  "},
      {"bell\x07 esc\x1b unit\x1f", "bell  esc  unit "},
      {"tab\there\nline\x01", "tab here line "},
      // The printable bytes next to them pass as they are.
      {"~ and space and !", "~ and space and !"},
  };
  for (const Case &c : chats) {
    SCOPED_TRACE(show(Bytes(c.sent.begin(), c.sent.end())));
    net_send(bob, 0, box("TALK", {S(c.sent)}));
    expect_message(ann, 0, raw("TALK", {"bob", c.heard}));
  }
  expect_silence(bob);
}

TEST_F(LobbyServerTest, QuietHolderLosesItsNameToANewcomer) {
  start();
  TestClient &carl = login("carl");
  TestClient &ann = login("ann");
  TestClient &bob = login("bob");
  TestClient &dee = login("dee");
  settle();
  net_send(ann, 0, box("CREA", {I(3)}));
  expect_note(ann, "waiting");
  net_send(dee, 0, box("PLAY", {S("ann")}));
  expect_note(dee, "You joined the game ann");
  settle();
  // Both leave as the game does after Esc: no disconnect, the connection just stops. A holder
  // counts as gone after 5 s of silence: ann's newcomer waits for that, bob's then gets in at once.
  ann.quiet = true;
  bob.quiet = true;
  Bytes list;
  TestClient &ann2 = login("ann", &list, "ann again", 7000);
  EXPECT_EQ(list_names(list), (std::vector<std::string>{"carl", "bob", "dee", "ann"}));
  TestClient &bob2 = login("BOB", &list, "bob again");
  EXPECT_EQ(list_names(list), (std::vector<std::string>{"carl", "dee", "ann", "BOB"}));
  expect_message(carl, 0, box("QUIT", {S("ann")}));
  expect_message(carl, 0, raw("JOIN", {"ann"}));
  expect_message(carl, 0, box("QUIT", {S("bob")}));
  expect_message(carl, 0, raw("JOIN", {"BOB"}));
  expect_note(dee, "The game ann was closed: its maker left.");
  expect_message(dee, 0, box("QUIT", {S("ann")}));
  expect_message(dee, 0, raw("JOIN", {"ann"}));
  expect_message(dee, 0, box("QUIT", {S("bob")}));
  expect_message(dee, 0, raw("JOIN", {"BOB"}));
  expect_message(ann2, 0, box("QUIT", {S("bob")}));
  expect_message(ann2, 0, raw("JOIN", {"BOB"}));

  net_pump_for(net, 6000);
  for (TestClient *back : {&ann2, &bob2}) {
    EXPECT_FALSE(back->disconnected) << back->label;
    EXPECT_TRUE(no_note(*back)) << back->label << " got " << show(back->inbox.front().bytes);
  }
  settle();
  expect_users(ann2, {"carl", "dee", "ann", "BOB"});
  expect_users(bob2, {"carl", "dee", "ann", "BOB"});
  EXPECT_FALSE(carl.disconnected);
  EXPECT_TRUE(server_log_has(*server, "dropped #2 ann: silent"));
}

TEST_F(LobbyServerTest, LiveHolderKeepsItsName) {
  start();
  // Serviced as a game's frames are, every 10 to 20 ms.
  TestClient &ann = login("ann");
  ann.service_every_ms = 10;
  TestClient &bob = login("bob");
  bob.service_every_ms = 20;
  TestClient &carl = login("carl");
  settle();
  TestClient &ann2 = refused_login("ANN", "already in the War Room");
  TestClient &bob2 = refused_login("bob", "already in the War Room");
  EXPECT_TRUE(net_wait_disconnect(net, ann2, 8000));
  EXPECT_TRUE(net_wait_disconnect(net, bob2, 8000));
  for (TestClient *newcomer : {&ann2, &bob2})
    for (const Received &got : newcomer->inbox) EXPECT_NE(tag_of(got.bytes), "AUOK") << newcomer->label;
  expect_silence(carl, 0);
  EXPECT_FALSE(ann.disconnected);
  EXPECT_FALSE(bob.disconnected);
  expect_users(carl, {"ann", "bob", "carl"});
  net_send(ann, 0, box("TALK", {S("still here")}));
  expect_message(carl, 0, raw("TALK", {"ann", "still here"}));

  // Lords of a live game keep their names too, though they have left the War Room's list.
  start_game({&ann, &bob});
  expect_roster(ann, 1, {&ann, &bob});
  expect_roster(bob, 2, {&ann, &bob});
  settle();
  TestClient &bob3 = refused_login("Bob", "is in a game just now");
  EXPECT_TRUE(net_wait_disconnect(net, bob3, 8000));
  net_send(bob, 1, box("DONE"));
  expect_message(ann, 2, box("DONE"));
  expect_silence(ann, 0);
}

TEST_F(LobbyServerTest, QuietGameMembersComeBackUnderTheirNames) {
  start();
  TestClient &ann = login("ann");
  TestClient &bob = login("bob");
  TestClient &cy = login("cy");
  TestClient &dee = login("dee");
  settle();
  start_game({&ann, &bob, &cy});
  expect_roster(ann, 1, {&ann, &bob, &cy});
  expect_roster(bob, 2, {&ann, &bob, &cy});
  expect_roster(cy, 3, {&ann, &bob, &cy});
  settle();

  // A joined lord's game ends and it comes back: the host hears it leave.
  bob.quiet = true;
  Bytes list;
  TestClient &bob2 = login("bob", &list, "bob again", 7000);
  EXPECT_EQ(list_names(list), (std::vector<std::string>{"dee", "bob"}));
  expect_message(ann, 2, Bytes{'Q', 'U', 'I', 'T', 0});
  expect_message(dee, 0, raw("JOIN", {"bob"}));
  net_send(ann, 1, box("MOVE"));
  expect_message(cy, 1, box("MOVE"));

  // The host comes back: its game ends for the machine still in it.
  ann.quiet = true;
  TestClient &ann2 = login("ANN", &list, "ann again", 7000);
  EXPECT_EQ(list_names(list), (std::vector<std::string>{"dee", "bob", "ANN"}));
  EXPECT_TRUE(net_wait_disconnect(net, cy));
  expect_message(dee, 0, raw("JOIN", {"ANN"}));
  expect_message(bob2, 0, raw("JOIN", {"ANN"}));

  net_pump_for(net, 6000);
  for (TestClient *back : {&ann2, &bob2}) {
    EXPECT_FALSE(back->disconnected) << back->label;
    EXPECT_TRUE(no_note(*back)) << back->label << " got " << show(back->inbox.front().bytes);
  }
  expect_users(dee, {"dee", "bob", "ANN"});
  EXPECT_TRUE(server_log_has(*server, "game ended 'ann': its host ann left"));
}

// A holder that stops servicing its connection for a while, in the War Room or hosting a game (as
// while its player holds CTRL on the orders screen), and one who asks for its name meanwhile.
struct Stall {
  const char *where;
  bool in_game;
  const char *refusal;
};

TEST_F(LobbyServerTest, HolderStalledFor2500MsKeepsItsNameAndTheAskerIsRefused) {
  start();
  const std::vector<Stall> stalls = {{"the War Room", false, "is already in the War Room"},
                                     {"a game it hosts", true, "is in a game just now"}};
  int round = 0;
  for (const Stall &stall : stalls) {
    SCOPED_TRACE(stall.where);
    std::string tag = std::to_string(round++);
    TestClient &ann = login("ann" + tag);
    TestClient &bob = login("bob" + tag);
    settle();
    if (stall.in_game) {
      start_game({&ann, &bob});
      expect_roster(ann, 1, {&ann, &bob});
      expect_roster(bob, 2, {&ann, &bob});
    }
    TestClient &asker = net_connect(net, "asker " + tag);
    expect_message(asker, 0, raw("AUTH"));
    settle();
    ann.quiet = true;
    uint64_t stalled = ann.last_service_ms;
    net_send(asker, 0, raw("AUTH", {"ANN" + tag}));
    net_pump_for(net, static_cast<int>(stalled + 2500 - harness_now_ms()));
    EXPECT_TRUE(asker.inbox.empty()) << "answered during the stall: " << show(asker.inbox.front().bytes);
    ann.quiet = false;
    uint64_t resumed = harness_now_ms();
    Received got;
    ASSERT_TRUE(net_next(net, asker, got, 3000, "the refusal"));
    EXPECT_EQ(tag_of(got.bytes), "NOTE") << show(got.bytes);
    EXPECT_NE(box_text(got.bytes).find(stall.refusal), std::string::npos) << box_text(got.bytes);
    EXPECT_GE(got.at_ms, stalled + 2500);
    EXPECT_LE(got.at_ms, resumed + 1000) << "the refusal came long after the holder was back";
    expect_note(asker, "closes in 5 seconds");
    EXPECT_FALSE(ann.disconnected);
    // The holder goes on as if nothing happened.
    if (stall.in_game) {
      net_send(ann, 1, box("MOVE"));
      expect_message(bob, 1, box("MOVE"));
    } else {
      net_send(ann, 0, box("TALK", {S("back")}));
      expect_message(bob, 0, raw("TALK", {"ann" + tag, "back"}));
    }
    EXPECT_FALSE(ann.disconnected);
    net.clients.clear();
    settle();
  }
}

TEST_F(LobbyServerTest, HolderSilentFor5000MsIsLetGoAndTold) {
  start();
  const std::vector<Stall> stalls = {{"the War Room", false, nullptr}, {"a game it joined", true, nullptr}};
  int round = 0;
  for (const Stall &stall : stalls) {
    SCOPED_TRACE(stall.where);
    std::string tag = std::to_string(round++);
    TestClient &host = login("host" + tag);
    TestClient &ann = login("ann" + tag);
    settle();
    if (stall.in_game) {
      start_game({&host, &ann});
      expect_roster(host, 1, {&host, &ann});
      expect_roster(ann, 2, {&host, &ann});
    }
    TestClient &asker = net_connect(net, "asker " + tag);
    expect_message(asker, 0, raw("AUTH"));
    // ann's last service acknowledges a message: the server hears from it then, and never again.
    if (stall.in_game) {
      net_send(host, 1, box("MOVE"));
      expect_message(ann, 1, box("MOVE"));
    } else {
      net_send(host, 0, box("TALK", {S("last words")}));
      expect_message(ann, 0, raw("TALK", {"host" + tag, "last words"}));
    }
    ann.quiet = true;
    uint64_t last = ann.last_service_ms;
    // The name is asked for 3000 ms into the silence: the 5000 ms count from the holder's last packet.
    net_pump_for(net, 3000);
    net_send(asker, 0, raw("AUTH", {"ann" + tag}));
    Received got;
    ASSERT_TRUE(net_next(net, asker, got, 5000, "AUOK"));
    EXPECT_EQ(show(got.bytes), show(raw("AUOK")));
    // Not before 5000 ms of silence (1 ms for the rounding of two clocks), and soon after.
    EXPECT_GE(got.at_ms - last, 4999u);
    EXPECT_LE(got.at_ms - last, 6000u);
    if (stall.in_game) {
      expect_message(host, 2, Bytes{'Q', 'U', 'I', 'T', 0});
    } else {
      expect_message(host, 0, box("QUIT", {S("ann" + tag)}));
      expect_message(host, 0, raw("JOIN", {"ann" + tag}));
    }
    // The stalled game services again and learns at once that its connection is over.
    ann.quiet = false;
    EXPECT_TRUE(net_wait_disconnect(net, ann, 500));
    EXPECT_TRUE(server_log_has(*server, " ann" + tag + ": silent for 5"));
    EXPECT_FALSE(host.disconnected);
    net.clients.clear();
    settle();
  }
}

// A newcomer whose name's holder is being probed sends another name, held by a live user: that
// name starts no probe of its own, and the first is settled as if it had never come.
TEST_F(LobbyServerTest, ASecondNameDuringAProbeIsIgnored) {
  start();
  TestClient &ann = login("ann");  // #1
  TestClient &bob = login("bob");  // #2
  settle();
  TestClient &asker = net_connect(net, "asker");  // #3
  expect_message(asker, 0, raw("AUTH"));
  ann.quiet = true;
  net_send(asker, 0, raw("AUTH", {"ann"}));
  EXPECT_TRUE(server_log_has(*server, "name ann of #1 asked for by #3: probing its holder"));
  net_send(asker, 0, raw("AUTH", {"bob"}));
  Received got;
  ASSERT_TRUE(net_next(net, asker, got, 7000, "AUOK"));
  EXPECT_EQ(show(got.bytes), show(raw("AUOK")));
  EXPECT_EQ(server_log(*server).find("name bob of"), std::string::npos) << "bob's holder was probed";
  settle();
  expect_users(bob, {"bob", "ann"});
  net_send(bob, 0, box("TALK", {S("still bob")}));
  expect_message(asker, 0, raw("TALK", {"bob", "still bob"}));
  EXPECT_FALSE(bob.disconnected);
  EXPECT_FALSE(asker.disconnected);
}

}  // namespace
