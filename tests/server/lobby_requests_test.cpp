// Every lobby request gets exactly one answer: what it asked for, or a note saying why not.
#include <gtest/gtest.h>

#include "lobby_fixture.h"

namespace {

TEST_F(LobbyServerTest, BurstOfGameListRequestsEachGetsOneAnswer) {
  start();
  TestClient &ann = login("ann");
  settle();
  const int burst = 200;
  for (int i = 0; i < burst; i++) net_send(ann, 0, box("GLST"));
  int lists = 0, notes = 0;
  for (int i = 0; i < burst; i++) {
    Received got;
    ASSERT_TRUE(net_next(net, ann, got, 5000, "answer " + std::to_string(i + 1) + " of " + std::to_string(burst)));
    std::string tag = tag_of(got.bytes);
    if (i == 0) {
      EXPECT_EQ(tag, "GLST") << "the first request was not answered";
    }
    if (tag == "GLST") {
      EXPECT_EQ(show(got.bytes), show(raw("GLST")));
      lists++;
      continue;
    }
    ASSERT_EQ(tag, "NOTE") << show(got.bytes);
    EXPECT_NE(box_text(got.bytes).find("/GAMES"), std::string::npos) << box_text(got.bytes);
    notes++;
  }
  expect_silence(ann, 500);
  EXPECT_EQ(lists + notes, burst);
  EXPECT_GT(notes, 0) << "no request was over the rate limit";
}

TEST_F(LobbyServerTest, MixedBurstOfRequestsEachGetsOneAnswerInOrder) {
  start();
  TestClient &ann = login("ann");
  settle();
  // What a calm /HELP answers, to know an answered one in the burst.
  net_send(ann, 0, box("HELP"));
  net_pump_for(net, 300);
  std::vector<std::string> help;
  for (const Received &got : ann.inbox) help.push_back(box_text(got.bytes));
  ann.inbox.clear();
  ASSERT_GE(help.size(), 2u);

  std::vector<Bytes> burst;
  for (int i = 0; i < 60; i++) {
    burst.push_back(box("HELP"));
    burst.push_back(box("CREA", {I(2)}));
    burst.push_back(box("PLAY", {S("nobody")}));
  }
  for (const Bytes &request : burst) net_send(ann, 0, request);
  int answered_help = 0;
  for (size_t i = 0; i < burst.size(); i++) {
    std::string tag = tag_of(burst[i]);
    Received got;
    ASSERT_TRUE(net_next(net, ann, got, 5000, "the answer to request " + std::to_string(i + 1) + ", " + tag));
    ASSERT_EQ(tag_of(got.bytes), "NOTE") << show(got.bytes);
    std::string text = box_text(got.bytes);
    if (tag == "HELP" && text == help[0]) {
      for (size_t line = 1; line < help.size(); line++) {
        ASSERT_TRUE(net_next(net, ann, got, 3000, "help line " + std::to_string(line + 1)));
        EXPECT_EQ(box_text(got.bytes), help[line]);
      }
      answered_help++;
      continue;
    }
    const char *command = tag == "HELP" ? "/HELP" : tag == "CREA" ? "/CREATE" : "/JOIN";
    bool refused = text.find(command) != std::string::npos && text.find("Too many") != std::string::npos;
    bool answered = tag != "HELP" && text.find("game ann") != std::string::npos;
    EXPECT_TRUE(refused || answered) << "request " << i + 1 << " " << tag << " got: " << text;
  }
  expect_silence(ann, 500);
  EXPECT_GE(answered_help, 1);
  EXPECT_LT(answered_help, 60);
}

TEST_F(LobbyServerTest, RequestsThatCannotBeTakenAreAnsweredWithANote) {
  start();
  TestClient &early = net_connect(net, "early");
  expect_message(early, 0, raw("AUTH"));
  // Before the name is settled.
  net_send(early, 0, box("GLST"));
  expect_note(early, "not been accepted yet: /GAMES");
  net_send(early, 0, box("TALK", {S("hello?")}));
  expect_note(early, "not been accepted yet: that line");
  net_send(early, 0, raw("AUTH", {"early"}));
  expect_message(early, 0, raw("AUOK"));
  // Too long.
  net_send(early, 0, box("PLAY", {S(std::string(3000, 'a'))}));
  expect_note(early, "/JOIN request was too long");
  net_send(early, 0, box("TALK", {S(std::string(3000, 'b'))}));
  expect_note(early, "too long: it was not sent");
  expect_silence(early);
}

// A box of the tag with one text field, the whole message the given number of bytes long.
Bytes box_of_size(const char *tag, size_t size, char fill) {
  // 5 bytes of tag and NUL, then the field's type byte, 2 size bytes, the text and its NUL.
  Bytes bytes = box(tag, {S(std::string(size - 9, fill))});
  EXPECT_EQ(bytes.size(), size);
  return bytes;
}

TEST_F(LobbyServerTest, LobbyMessagesOfUpTo1024BytesAreTaken) {
  start();
  TestClient &ann = login("ann");
  TestClient &bob = login("bob");
  settle();
  // Only the first 200 characters of a line are said, so every line here says the same: the
  // message's size alone decides whether it is passed on.
  struct Case {
    size_t size;
    bool taken;
  };
  const std::vector<Case> cases = {{1023, true}, {1024, true}, {1025, false}, {1100, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes");
    net_send(bob, 0, box_of_size("TALK", c.size, 'w'));
    if (c.taken) {
      expect_message(ann, 0, raw("TALK", {"bob", std::string(200, 'w')}));
      expect_silence(bob, 100);
    } else {
      expect_note(bob, "That line was too long: it was not sent.");
      expect_silence(ann, 100);
    }
    net_send(bob, 0, box_of_size("PLAY", c.size, 'g'));
    if (c.taken)
      expect_note(bob, "No game called " + std::string(63, 'g'));
    else
      expect_note(bob, "That /JOIN request was too long: it was not done.");
    expect_silence(bob, 50);
    // Chat is one line a second after a burst of five: stay within it.
    net_pump_for(net, 1000);
  }
  EXPECT_TRUE(server_log_has(*server, "oversized chat line"));
}

TEST_F(LobbyServerTest, MessageWhoseTagIsNotFollowedByANulIsRefused) {
  start();
  TestClient &ann = login("ann");
  settle();
  struct Case {
    const char *what;
    Bytes message;
  };
  // A well-formed message with its fifth byte changed.
  auto with_fifth = [](Bytes bytes, uint8_t fifth) {
    bytes[4] = fifth;
    return bytes;
  };
  const std::vector<Case> cases = {
      {"TALK then 1", with_fifth(box("TALK", {S("hello")}), 1)},
      {"LIST then 1", with_fifth(raw("LIST"), 1)},
      {"GLST then 255", with_fifth(box("GLST"), 255)},
      {"HELP then a space", with_fifth(box("HELP"), ' ')},
      {"PLAY then 1", with_fifth(box("PLAY", {S("ann")}), 1)},
      {"CREA then 1", with_fifth(box("CREA", {I(2)}), 1)},
  };
  int round = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new sender each time: refusals of one sender are logged once a second.
    std::string name = "m" + std::to_string(round++);
    TestClient &sender = login(name);
    settle();
    net_send(sender, 0, c.message);
    expect_silence(sender, 200);
    expect_silence(ann, 0);
    EXPECT_TRUE(server_log_has(*server, " " + name + ": malformed message"));
    // The same message with its NUL is taken.
    Bytes whole = c.message;
    whole[4] = 0;
    net_send(sender, 0, whole);
    Received got;
    TestClient &answered = tag_of(whole) == "TALK" ? ann : sender;
    ASSERT_TRUE(net_next(net, answered, got, 3000, "the answer to the whole message"));
    settle();
  }
  // Before the name, a name without its NUL is no name.
  TestClient &early = net_connect(net, "early");
  expect_message(early, 0, raw("AUTH"));
  net_send(early, 0, with_fifth(raw("AUTH", {"early"}), 1));
  expect_silence(early, 300);
  EXPECT_TRUE(server_log_has(*server, "message before a name"));
  net_send(early, 0, raw("AUTH", {"early"}));
  expect_message(early, 0, raw("AUOK"));
  settle();
  expect_users(ann, {"ann", "m0", "m1", "m2", "m3", "m4", "m5", "early"});
}

TEST_F(LobbyServerTest, GameListShowsAtMost32GamesAndCountsTheRest) {
  start();
  TestClient &asker = login("asker");
  std::vector<TestClient *> makers;
  struct Case {
    int games;
    const char *more;  // the note after the list, or null for none
  };
  const std::vector<Case> cases = {{31, nullptr}, {32, nullptr}, {33, "... and 1 more games waiting."},
                                   {35, "... and 3 more games waiting."}};
  std::vector<BoxField> listed;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.games) + " games waiting");
    while (static_cast<int>(makers.size()) < c.games) {
      std::string name = "g" + std::to_string(makers.size());
      // Eight makers an address, as many games as one address may have.
      TestClient &maker = login(name, nullptr, "", 3000, "127.0.0." + std::to_string(10 + makers.size() / 8));
      net_send(maker, 0, box("CREA", {I(makers.size() % 2 ? 3 : 2)}));
      expect_note(maker, "waiting");
      if (makers.size() < 32) {
        listed.push_back(I(1));
        listed.push_back(I(makers.size() % 2 ? 3 : 2));
        listed.push_back(S(name));
      }
      makers.push_back(&maker);
    }
    settle();
    net_send(asker, 0, box("GLST"));
    expect_message(asker, 0, box("GLST", listed));
    if (c.more)
      expect_note(asker, c.more);
    expect_silence(asker, 200);
    // The request bucket refills two a second.
    net_pump_for(net, 600);
  }
  EXPECT_EQ(listed.size(), 3u * 32);
}

}  // namespace
