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

}  // namespace
