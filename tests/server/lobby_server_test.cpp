// The lobby server as a process: the War Room, games from "CREA" to "REDY", the relay, and abuse.
#include <signal.h>

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "lobby_fixture.h"

namespace {

TEST_F(LobbyServerTest, LobbyFlowJoinTalkHelpGamesQuit) {
  start();
  Bytes list;
  // login fills list with the LIST box the server answers at login; it is expected to hold every
  // named user in order of arrival, with names in the case they were given.
  TestClient &ann = login("Ann", &list);
  EXPECT_EQ(show(list), show(raw("LIST", {"Ann"})));
  TestClient &bob = login("bob", &list);
  EXPECT_EQ(show(list), show(raw("LIST", {"Ann", "bob"})));
  expect_message(ann, 0, raw("JOIN", {"bob"}));

  net_send(ann, 0, box("TALK", {S("hello, world")}));
  expect_message(bob, 0, raw("TALK", {"Ann", "hello, world"}));
  // A line of blanks only is still relayed unchanged, so the server neither trims nor drops chat
  // that looks empty.
  net_send(bob, 0, box("TALK", {S("   ")}));
  expect_message(ann, 0, raw("TALK", {"bob", "   "}));
  expect_silence(ann);
  // bob's inbox being empty shows that a TALK goes to everyone in the lobby except its sender.
  EXPECT_TRUE(bob.inbox.empty()) << "the sender got its own line back";

  net_send(ann, 0, box("HELP"));
  std::string help;
  // The /HELP answer is expected as exactly eight NOTE boxes, joined with newlines so commands can
  // be searched for and the last line cut out.
  for (int i = 0; i < 8; i++) {
    Received got;
    ASSERT_TRUE(net_next(net, ann, got));
    ASSERT_EQ(tag_of(got.bytes), "NOTE");
    std::string line = box_text(got.bytes);
    // The War Room's text box wraps them; none is longer than the one about how games start.
    EXPECT_LE(line.size(), 74u) << line;
    help += line + "\n";
  }
  // "/CREATE n" and "/JOIN name" include their argument, so a help line that named the command
  // without it would fail.
  for (const char *command : {"/HELP", "/GAMES", "/CREATE n", "/JOIN name", "/QUIT", "/EXIT"})
    EXPECT_NE(help.find(command), std::string::npos) << command << " missing from\n" << help;
  // The game sends no line that starts with / but is no command.
  EXPECT_EQ(help.substr(help.rfind('\n', help.size() - 2) + 1),
            "Any other line is said to everyone here; one starting with / is not.\n");
  // bob hears none of ann's help: /HELP is answered to the asker alone.
  expect_silence(bob);

  net_send(bob, 0, box("GLST"));
  // An empty game list is still answered, as a GLST box with no fields rather than a NOTE or
  // nothing.
  expect_message(bob, 0, raw("GLST"));  // no game: a box without fields

  net_send(bob, 0, raw("LIST"));
  expect_message(bob, 0, raw("LIST", {"Ann", "bob"}));

  // Dropping bob tells the remaining users with a QUIT box naming him; the log numbers connections
  // from 1 in connect order, so Ann is #1 and bob #2.
  net_drop(net, bob);
  expect_message(ann, 0, box("QUIT", {S("bob")}));
  EXPECT_TRUE(server_log_has(*server, "disconnect #2 bob"));
  std::string log = server_log(*server);
  EXPECT_NE(log.find("connect #1 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("name #1 Ann"), std::string::npos) << log;
}

// With --max-users 3, each refused name gets a NOTE with the reason and a NOTE announcing the
// close, then a disconnect; the TALK it sends meanwhile reaches no one.
TEST_F(LobbyServerTest, RefusedNamesGetANoteThenTheDisconnect) {
  start({"--max-users", "3"});
  TestClient &ann = login("Ann");
  struct Case {
    std::string name;
    std::string why;
  };
  // Names clash regardless of case, so aNN is refused beside Ann; an empty name, nine characters,
  // a leading blank, a tab and bytes above 127 are each refused with the note shown.
  const std::vector<Case> cases = {
      {"Ann", "already in the War Room"}, {"aNN", "already in the War Room"},
      {"", "name is needed"},            {"ninechars", "at most 8"},
      {" lead", "inner blanks only"},    {"tab\tx", "inner blanks only"},
      {"caf\xc3\xa9", "inner blanks only"},
  };
  std::vector<TestClient *> refused;
  for (const Case &c : cases) {
    // Each connection takes the next number: ann is #1, the seven refused names #2 to #8, early
    // #9, bob #10, cy #11 and dee #12, which is why the log check uses those ids.
    TestClient &client = net_connect(net, "refused " + c.name);
    expect_message(client, 0, raw("AUTH"));
    net_send(client, 0, raw("AUTH", {c.name}));
    expect_note(client, c.why);
    expect_note(client, "closes in 5 seconds");
    net_send(client, 0, box("TALK", {S("let me in")}));
    refused.push_back(&client);
  }
  // A message before the name changes nothing either.
  TestClient &early = net_connect(net, "early");
  expect_message(early, 0, raw("AUTH"));
  net_send(early, 0, box("TALK", {S("first!")}));
  net_send(early, 0, box("CREA", {I(2)}));
  // bob and cy fill the three places with ann; refused and unnamed connections such as early do
  // not count, or dee would not be the one refused.
  TestClient &bob = login("bob");
  TestClient &cy = login("cy");
  expect_message(ann, 0, raw("JOIN", {"bob"}));
  expect_message(ann, 0, raw("JOIN", {"cy"}));
  expect_message(bob, 0, raw("JOIN", {"cy"}));
  // The fourth user is one too many.
  TestClient &dee = net_connect(net, "dee");
  expect_message(dee, 0, raw("AUTH"));
  net_send(dee, 0, raw("AUTH", {"dee"}));
  expect_note(dee, "full");
  refused.push_back(&dee);

  for (TestClient *client : refused) {
    // 8000 ms covers the five-second close the note announces; a refused client must never have
    // received AUOK.
    EXPECT_TRUE(net_wait_disconnect(net, *client, 8000)) << client->label;
    for (const Received &got : client->inbox) EXPECT_NE(tag_of(got.bytes), "AUOK") << client->label;
  }
  // Each read its notes and acknowledged its disconnect, which ENet reported: none was reset.
  std::string log = server_log(*server);
  // For every refused id the log must show a "disconnect #N -" line and no "dropped #N" line, so
  // each was closed by the server after its notes rather than dropped.
  for (int id : {2, 3, 4, 5, 6, 7, 8, 12}) {
    EXPECT_NE(log.find("disconnect #" + std::to_string(id) + " -\n"), std::string::npos) << id << "\n" << log;
    EXPECT_EQ(log.find("dropped #" + std::to_string(id) + " "), std::string::npos) << id << "\n" << log;
  }
  // early sent TALK and CREA before any name, yet is still connected and was heard by no one.
  EXPECT_FALSE(early.disconnected);
  expect_silence(ann, 100);
  expect_silence(bob, 0);
  expect_silence(cy, 0);
  net_send(cy, 0, box("GLST"));
  // cy's GLST is empty: early's CREA before its name made no game.
  expect_message(cy, 0, raw("GLST"));
  EXPECT_TRUE(server_log_has(*server, "name refused"));
}

TEST_F(LobbyServerTest, CommandsThatCannotBeDoneAnswerWithANote) {
  // With --max-games 1, each case is sent and its NOTE awaited before the next, so every note is
  // matched to its own request.
  start({"--max-games", "1"});
  TestClient &ann = login("ann");
  TestClient &bob = login("bob");
  TestClient &cy = login("cy");
  settle();
  // A lord count missing or outside 2 to 4, and a /JOIN with no or an empty name, are refused
  // before any game exists.
  const std::vector<std::pair<Bytes, std::string>> ann_cases = {
      {box("CREA", {I(5)}), "2 to 4 lords"},
      {box("CREA", {I(1)}), "2 to 4 lords"},
      {box("CREA"), "2 to 4 lords"},
      {box("PLAY", {S("nobody")}), "No game called nobody"},
      {box("PLAY", {S("")}), "Name the game"},
      {box("PLAY"), "Name the game"},
  };
  for (const auto &c : ann_cases) {
    net_send(ann, 0, c.first);
    expect_note(ann, c.second);
  }
  net_send(ann, 0, box("CREA", {I(3)}));
  expect_note(ann, "Your game ann for 3 lords is waiting");
  // A maker sending CREA again, or joining its own game, is told which game it already made.
  net_send(ann, 0, box("CREA", {I(2)}));
  expect_note(ann, "You made the game ann");
  net_send(ann, 0, box("PLAY", {S("ann")}));
  expect_note(ann, "You made the game ann");
  // bob is over --max-games 1 because ann's game exists; "ANN" then joins "ann", so game names
  // match regardless of case, and the count reads 2 of 3 lords.
  net_send(bob, 0, box("CREA", {I(2)}));
  expect_note(bob, "too many games");
  net_send(bob, 0, box("PLAY", {S("ANN")}));
  expect_note(bob, "You joined the game ann (2/3)");
  expect_note(ann, "bob joined your game (2/3)");
  net_send(bob, 0, box("PLAY", {S("ann")}));
  expect_note(bob, "already joined the game ann");
  net_send(cy, 0, box("GLST"));
  // A GLST entry is three fields: lords joined, lords wanted, then the name, here 2, 3 and "ann".
  expect_message(cy, 0, box("GLST", {I(2), I(3), S("ann")}));

  // Chat is limited to a burst of five lines, then one a second.
  for (int i = 0; i < 9; i++) net_send(cy, 0, box("TALK", {S("spam " + std::to_string(i))}));
  // Nine lines are sent at once; after 300 ms ann hears the burst of five, plus at most one more
  // if a token has refilled by then, and cy gets a "too fast" note.
  net_pump_for(net, 300);
  int heard = 0;
  for (const Received &got : ann.inbox) heard += tag_of(got.bytes) == "TALK";
  EXPECT_GE(heard, 5);
  EXPECT_LE(heard, 6);
  bool warned = false;
  for (const Received &got : cy.inbox) warned = warned || box_text(got.bytes).find("too fast") != std::string::npos;
  EXPECT_TRUE(warned);
  EXPECT_TRUE(server_log_has(*server, "chat over the rate limit"));
}

// Once a two-lord game is full, both players get REDY, leave the lobby (carl sees QUIT for each,
// and GLST is empty again), and channels 1 to 4 carry relayed game traffic.
TEST_F(LobbyServerTest, TwoLordGameFromCreateToRelayAndDrop) {
  start();
  TestClient &ann = login("ann");
  TestClient &bob = login("bob");
  TestClient &carl = login("carl");
  settle();
  net_send(ann, 0, box("CREA", {I(2)}));
  expect_note(ann, "Your game ann for 2 lords is waiting: others join it with /JOIN ann");
  net_send(carl, 0, box("GLST"));
  expect_message(carl, 0, box("GLST", {I(1), I(2), S("ann")}));
  net_send(bob, 0, box("PLAY", {S("Ann")}));
  expect_note(bob, "You joined the game ann (2/2)");
  expect_note(ann, "bob joined your game (2/2)");
  // Creator: REDY 0; the joiner: REDY 1 (exact bytes).
  expect_message(ann, 0, Bytes{'R', 'E', 'D', 'Y', 0, 1, 0, 0, 0, 0});
  expect_message(bob, 0, Bytes{'R', 'E', 'D', 'Y', 0, 1, 0, 0, 0, 1});
  expect_message(carl, 0, box("QUIT", {S("ann")}));
  expect_message(carl, 0, box("QUIT", {S("bob")}));
  expect_silence(ann, 100);
  expect_silence(bob, 0);
  net_send(carl, 0, box("GLST"));
  expect_message(carl, 0, raw("GLST"));

  // The host is lord 1 and the joiner lord 2; each must take its roster before game messages reach
  // it.
  expect_roster(ann, 1, {&ann, &bob});
  expect_roster(bob, 2, {&ann, &bob});
  const Bytes map = box("MAP ", {I(1), I(2), I(3)});
  // The host's channel 1 goes to every other lord and channel r to lord r alone, and the joiner
  // gets both on channel 1; bob's channel 1 reaches the host on channel 2, his lord number.
  net_send(ann, 1, map);
  expect_message(bob, 1, map);
  const Bytes sldr = box("SLDR", {I(2), I(3), I(4), I(99)});
  net_send(ann, 2, sldr);
  expect_message(bob, 1, sldr);
  const Bytes asgn = box("ASGN", {I(1), I(2), I(3), I(4), I(5)});
  net_send(bob, 1, asgn);
  expect_message(ann, 2, asgn);
  // Wrong channels: the host on 3 (no such lord), the joined machine on 2 and 4, junk on 0.
  net_send(ann, 3, box("SLDR", {I(99)}));
  net_send(bob, 2, box("DONE"));
  net_send(bob, 4, box("DONE"));
  net_send(bob, 0, box("TALK", {S("lobby talk from a game")}));
  net_send(ann, 0, box("GLST"));
  expect_silence(ann);
  expect_silence(bob, 0);
  expect_silence(carl, 0);

  // bob's drop reaches the host as a bare QUIT tag on bob's channel 2; the host stays, and the
  // game ends in the log only when ann leaves too.
  net_drop(net, bob);
  expect_message(ann, 2, Bytes{'Q', 'U', 'I', 'T', 0});
  EXPECT_FALSE(ann.disconnected);
  net_drop(net, ann);
  EXPECT_TRUE(server_log_has(*server, "game ended 'ann'"));
  std::string log = server_log(*server);
  EXPECT_NE(log.find("game made 'ann' for 2 lords"), std::string::npos) << log;
  EXPECT_NE(log.find("game started 'ann' with 2 lords: ann, bob"), std::string::npos) << log;
  expect_silence(carl, 100);
}

TEST_F(LobbyServerTest, FourLordGameRostersChannelsAndHostDrop) {
  start();
  TestClient &ann = login("ann");
  TestClient &bob = login("bob");
  TestClient &cy = login("cy");
  TestClient &dee = login("dee");
  settle();
  net_send(ann, 0, box("CREA", {I(4)}));
  expect_note(ann, "for 4 lords");
  // Joined in the order dee, bob, cy: lords 2, 3, 4.
  for (TestClient *joiner : {&dee, &bob, &cy}) {
    net_send(*joiner, 0, box("PLAY", {S("ann")}));
    net_pump_for(net, 50);
  }
  std::vector<TestClient *> lords = {&ann, &dee, &bob, &cy};
  for (int i = 0; i < 4; i++) {
    Received got;
    // Join NOTEs may come before REDY and are skipped; REDY carries i, the lord number minus one.
    do {
      ASSERT_TRUE(net_next(net, *lords[i], got));
    } while (tag_of(got.bytes) == "NOTE");
    EXPECT_EQ(show(got.bytes), show(box("REDY", {I(i)}))) << lords[i]->label;
  }
  settle();
  for (int i = 0; i < 4; i++) expect_roster(*lords[i], i + 1, lords);

  const Bytes all = box("MOVE");
  net_send(ann, 1, all);
  for (int i = 1; i < 4; i++) expect_message(*lords[i], 1, all);
  // Host on channel r reaches lord r alone, on channel 1, in the host's order with channel 1.
  const Bytes for3 = box("ARST");
  const Bytes after = box("WTCH");
  net_send(ann, 3, for3);
  net_send(ann, 1, after);
  expect_message(bob, 1, for3);
  expect_message(bob, 1, after);
  expect_message(dee, 1, after);
  expect_message(cy, 1, after);
  net_send(ann, 4, box("ARMY", {I(0)}));
  expect_message(cy, 1, box("ARMY", {I(0)}));
  expect_silence(dee);
  expect_silence(bob, 0);
  // Each joined machine reaches the host on its own lord number, whatever it puts in the message.
  for (int i = 1; i < 4; i++) {
    const Bytes done = box("DONE", {I(1)});
    net_send(*lords[i], 1, done);
    expect_message(ann, static_cast<uint8_t>(i + 1), done);
  }
  expect_silence(dee, 100);
  expect_silence(bob, 0);
  expect_silence(cy, 0);

  // The host leaving ends the game: each joiner is disconnected and the log gives the reason.
  net_drop(net, ann);
  for (int i = 1; i < 4; i++) EXPECT_TRUE(net_wait_disconnect(net, *lords[i])) << lords[i]->label;
  EXPECT_TRUE(server_log_has(*server, "game ended 'ann': its host ann left"));
}

TEST_F(LobbyServerTest, NothingReachesAMachineBeforeItsRoster) {
  start();
  TestClient &ann = login("ann");
  TestClient &bob = login("bob");
  TestClient &cy = login("cy");
  settle();
  // Messages to a machine are held until it has taken its roster, then delivered in send order, in
  // both directions.
  start_game({&ann, &bob, &cy});
  // The joined machines speak before the host has its roster: held for the host.
  const Bytes early = box("TALK", {S("early")});
  net_send(bob, 1, early);
  net_send(cy, 1, box("DONE"));
  expect_silence(ann);
  expect_roster(ann, 1, {&ann, &bob, &cy});
  expect_message(ann, 2, early);
  expect_message(ann, 3, box("DONE"));
  // The host's map and a message for lord 2 alone wait for bob's roster, in order.
  const Bytes map = box("MAP ", {I(7)});
  const Bytes sldr = box("SLDR", {I(99)});
  const Bytes move = box("MOVE");
  net_send(ann, 1, map);
  net_send(ann, 2, sldr);
  net_send(ann, 1, move);
  expect_silence(bob);
  expect_roster(bob, 2, {&ann, &bob, &cy});
  expect_message(bob, 1, map);
  expect_message(bob, 1, sldr);
  expect_message(bob, 1, move);
  // cy drops before asking for its roster: its held messages go with it; the host hears "QUIT".
  net_drop(net, cy);
  expect_message(ann, 3, Bytes{'Q', 'U', 'I', 'T', 0});
  net_send(ann, 1, move);
  expect_message(bob, 1, move);
  expect_silence(ann);
}

// A joiner's QUIT is held like any other message until the host takes its roster, then comes on
// the joiner's channel 2.
TEST_F(LobbyServerTest, HostQuitHeldUntilItsRoster) {
  start();
  TestClient &ann = login("ann");
  TestClient &bob = login("bob");
  settle();
  start_game({&ann, &bob});
  net_drop(net, bob);
  expect_silence(ann);
  expect_roster(ann, 1, {&ann, &bob});
  expect_message(ann, 2, Bytes{'Q', 'U', 'I', 'T', 0});
}

TEST_F(LobbyServerTest, CreatorOrJoinerLeavingBeforeTheStart) {
  start();
  TestClient &ann = login("ann");
  TestClient &bob = login("bob");
  TestClient &cy = login("cy");
  settle();
  net_send(ann, 0, box("CREA", {I(4)}));
  expect_note(ann, "waiting");
  net_send(bob, 0, box("PLAY", {S("ann")}));
  expect_note(bob, "You joined");
  net_send(cy, 0, box("PLAY", {S("ann")}));
  // cy is third of four, so after cy drops the count shown is 2/4.
  expect_note(cy, "You joined the game ann (3/4)");
  settle();
  // Before the start, a joiner leaving is told to the game's members as a NOTE with the new count,
  // then to the lobby as QUIT; the maker leaving closes the game and frees its joiners.
  net_drop(net, cy);
  expect_note(ann, "cy left your game (2/4)");
  expect_note(bob, "cy left your game (2/4)");
  expect_message(ann, 0, box("QUIT", {S("cy")}));
  expect_message(bob, 0, box("QUIT", {S("cy")}));
  net_drop(net, ann);
  expect_note(bob, "The game ann was closed: its maker left.");
  expect_message(bob, 0, box("QUIT", {S("ann")}));
  EXPECT_TRUE(server_log_has(*server, "game ended 'ann': its maker left before the start"));
  // bob is free again: the game is gone and he can make his own.
  net_send(bob, 0, box("GLST"));
  expect_message(bob, 0, raw("GLST"));
  net_send(bob, 0, box("CREA", {I(2)}));
  expect_note(bob, "Your game bob for 2 lords is waiting");
  // A name is free again once its user disconnects, so "ann" can log in anew; joining bob's game
  // she is index 1 in REDY.
  TestClient &ann2 = login("ann");
  expect_message(bob, 0, raw("JOIN", {"ann"}));
  net_send(ann2, 0, box("PLAY", {S("bob")}));
  expect_note(ann2, "You joined the game bob (2/2)");
  expect_message(ann2, 0, box("REDY", {I(1)}));
}

TEST_F(LobbyServerTest, TwoGamesAtOnceNeverSeeEachOther) {
  start();
  TestClient &ann = login("ann");
  TestClient &bob = login("bob");
  TestClient &cy = login("cy");
  TestClient &dee = login("dee");
  TestClient &eve = login("eve");
  settle();
  start_game({&ann, &bob});
  start_game({&cy, &dee});
  expect_roster(ann, 1, {&ann, &bob});
  expect_roster(bob, 2, {&ann, &bob});
  expect_roster(cy, 1, {&cy, &dee});
  expect_roster(dee, 2, {&cy, &dee});
  // Twenty rounds alternate each host's channel between 1 (every lord) and 2 (lord 2 alone) so
  // both routes are used, and each message must reach only its own game.
  for (int round = 0; round < 20; round++) {
    const Bytes from_ann = box("FITE", {I(round), I(1)});
    const Bytes from_cy = box("FITE", {I(round), I(2)});
    const Bytes from_bob = box("ASGN", {I(round), I(3)});
    const Bytes from_dee = box("ASGN", {I(round), I(4)});
    net_send(ann, static_cast<uint8_t>(1 + round % 2), from_ann);
    net_send(cy, static_cast<uint8_t>(1 + round % 2), from_cy);
    net_send(bob, 1, from_bob);
    net_send(dee, 1, from_dee);
    expect_message(bob, 1, from_ann);
    expect_message(dee, 1, from_cy);
    expect_message(ann, 2, from_bob);
    expect_message(cy, 2, from_dee);
  }
  // A host can only reach its own lords: channels of lords its game lacks go nowhere.
  net_send(ann, 3, box("SLDR", {I(99)}));
  net_send(ann, 4, box("SLDR", {I(99)}));
  expect_silence(dee);
  expect_silence(cy, 0);
  expect_silence(eve, 0);
  // ann's drop ends the ann-bob game alone; cy and dee stay connected and still relay.
  net_drop(net, ann);
  EXPECT_TRUE(net_wait_disconnect(net, bob));
  net_pump_for(net, 200);
  EXPECT_FALSE(cy.disconnected);
  EXPECT_FALSE(dee.disconnected);
  net_send(cy, 1, box("MOVE"));
  expect_message(dee, 1, box("MOVE"));
  expect_silence(eve, 0);
}

// Every message a client may send, whole, so that each can be cut short.
std::vector<Bytes> every_tag() {
  // Whole, well-formed messages of every tag, including ones only the server sends and a TALK with
  // an extra field, so that every proper prefix can be sent too.
  return {raw("AUTH", {"evil"}),     raw("LIST"),           box("TALK", {S("hi")}),
          box("HELP"),               box("CREA", {I(2)}),   box("PLAY", {S("ann")}),
          box("GLST"),               box("WHO "),           box("QUIT", {S("ann")}),
          box("NOTE", {S("x")}),     box("REDY", {I(0)}),   raw("JOIN", {"x"}),
          raw("AUOK"),               box("MAP ", {I(1)}),   box("SLDR", {I(1), I(2)}),
          box("ASGN", {I(1), I(2)}), box("DONE"),           box("TALK", {S("hi"), I(1)})};
}

// A named lobby user, an unnamed connection, and the host and joiner of one game flood the server;
// the other game and the lobby must hear nothing and the server must live.
TEST_F(LobbyServerTest, StormOfMalformedPacketsLeavesEveryoneElseAlone) {
  start();
  TestClient &carl = login("carl");
  TestClient &ann = login("ann");
  TestClient &bob = login("bob");
  TestClient &mal = login("mal");
  TestClient &vic = login("vic");
  TestClient &evil = login("evil");
  settle();
  start_game({&ann, &bob});
  expect_roster(ann, 1, {&ann, &bob});
  expect_roster(bob, 2, {&ann, &bob});
  start_game({&mal, &vic});
  expect_roster(mal, 1, {&mal, &vic});
  TestClient &nameless = net_connect(net, "nameless");
  settle();

  // The fixed seed makes the junk repeat on every run: 400 packets of 0 to 299 random bytes on
  // random channels 0 to 4.
  std::mt19937 random(12345);
  std::vector<std::pair<uint8_t, Bytes>> storm;
  for (int i = 0; i < 400; i++) {
    Bytes junk(random() % 300);
    for (uint8_t &b : junk) b = static_cast<uint8_t>(random());
    storm.push_back({static_cast<uint8_t>(random() % 5), junk});
  }
  for (const Bytes &whole : every_tag()) {
    // Every cut from 0 to size minus 1 bytes goes on all five channels, and the whole message on
    // the game channels 1 to 4.
    for (size_t cut = 0; cut < whole.size(); cut++)
      for (uint8_t channel = 0; channel < 5; channel++)
        storm.push_back({channel, Bytes(whole.begin(), whole.begin() + cut)});
    for (uint8_t channel = 1; channel < 5; channel++) storm.push_back({channel, whole});
  }
  // Lies about sizes: strings longer than declared, sizes past the end, no NUL at all.
  storm.push_back({0, Bytes{'T', 'A', 'L', 'K', 0, 2, 0xFF, 0xFF, 'a', 'b'}});
  storm.push_back({0, Bytes{'P', 'L', 'A', 'Y', 0, 2, 0, 1, 'a', 'n', 'n'}});
  storm.push_back({0, Bytes{'C', 'R', 'E', 'A', 0, 1, 0x80, 0, 0, 0}});
  storm.push_back({0, Bytes(5000, 'T')});
  Bytes big = box("TALK", {S(std::string(2000, 'x'))});
  storm.push_back({0, big});
  storm.push_back({0, box("PLAY", {S(std::string(3000, 'a'))})});
  storm.push_back({1, Bytes(40000, 7)});
  storm.push_back({0, box("WHO ")});

  for (size_t i = 0; i < storm.size(); i++) {
    const auto &packet = storm[i];
    net_send(evil, packet.first, packet.second);  // a lobby user
    // Messages tagged AUTH are kept from nameless so it stays unnamed through the storm; pumping
    // every 50 packets keeps traffic flowing while it is queued.
    bool name_like = packet.second.size() >= 5 && tag_of(packet.second) == "AUTH";
    if (!name_like) net_send(nameless, packet.first, packet.second);  // before its name
    net_send(mal, packet.first, packet.second);                       // a host of another game
    net_send(vic, packet.first, packet.second);                       // a joined machine that never asked WHO
    if (i % 50 == 0) net_pump(net);
  }
  net_pump_for(net, 1500);
  // What evil and the game mal-vic did to themselves is theirs; the others heard nothing.
  EXPECT_TRUE(carl.inbox.empty()) << show(carl.inbox.front().bytes);
  EXPECT_TRUE(ann.inbox.empty()) << show(ann.inbox.front().bytes);
  EXPECT_TRUE(bob.inbox.empty()) << show(bob.inbox.front().bytes);
  ASSERT_TRUE(server_alive(*server));

  // The lobby still works for a newcomer, and the other game still relays.
  Bytes list;
  // The lobby still answers a newcomer, and ann is absent because players of a started game leave
  // the lobby list.
  TestClient &zed = login("zed", &list);
  EXPECT_NE(show(list).find("zed"), std::string::npos);
  EXPECT_EQ(show(list).find("ann"), std::string::npos) << "players of a started game are not in the lobby";
  expect_message(carl, 0, raw("JOIN", {"zed"}));
  net_send(zed, 0, box("TALK", {S("anyone?")}));
  expect_message(carl, 0, raw("TALK", {"zed", "anyone?"}));
  net_send(ann, 1, box("MOVE"));
  expect_message(bob, 1, box("MOVE"));
  net_send(bob, 1, box("DONE"));
  expect_message(ann, 2, box("DONE"));
  net_send(zed, 0, box("CREA", {I(2)}));
  expect_note(zed, "waiting");
  net_send(carl, 0, box("PLAY", {S("zed")}));
  expect_note(carl, "You joined");
  expect_note(zed, "carl joined your game (2/2)");
  expect_message(zed, 0, box("REDY", {I(0)}));
  expect_message(carl, 0, box("REDY", {I(1)}));
  // "refused #" in the log shows malformed packets were noted there rather than answered.
  EXPECT_TRUE(server_log_has(*server, "refused #"));
}

// Channel 0 is the lobby and 1 to 4 the lords, so a connection with fewer than five channels is
// cut without a message and gets no client number; the 5-channel one becomes #1.
TEST_F(LobbyServerTest, ConnectionWithFewerThanFiveChannelsIsRefused) {
  start();
  struct Case {
    size_t channels;
    bool accepted;
  };
  const std::vector<Case> cases = {{1, false}, {4, false}, {5, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels");
    TestClient &client = net_connect(net, std::to_string(c.channels) + " channels", c.channels);
    if (c.accepted) {
      expect_message(client, 0, raw("AUTH"));
      net_pump_for(net, 200);
      EXPECT_FALSE(client.disconnected);
      continue;
    }
    EXPECT_TRUE(net_wait_disconnect(net, client));
    EXPECT_TRUE(client.inbox.empty()) << show(client.inbox.front().bytes);
    EXPECT_TRUE(server_log_has(*server, "refused 127.0.0.1:"));
    EXPECT_TRUE(server_log_has(*server, ": " + std::to_string(c.channels) + " channels, 5 needed"));
  }
  std::string log = server_log(*server);
  EXPECT_EQ(log.find("5 channels, 5 needed"), std::string::npos) << log;
  EXPECT_NE(log.find("connect #1 127.0.0.1:"), std::string::npos) << log;
  EXPECT_EQ(log.find("connect #2"), std::string::npos) << "only the 5-channel connection is a client\n" << log;
}

TEST_F(LobbyServerTest, SigintStopsCleanlyAndDisconnectsEveryone) {
  start();
  TestClient &ann = login("ann");
  TestClient &bob = login("bob");
  settle();
  start_game({&ann, &bob});
  // SIGINT must make the server exit with status 0 after disconnecting every client, players in a
  // game included, and log "stopped".
  EXPECT_EQ(server_stop(*server, SIGINT), 0);
  EXPECT_TRUE(net_wait_disconnect(net, ann));
  EXPECT_TRUE(net_wait_disconnect(net, bob));
  EXPECT_TRUE(server_log_has(*server, "stopped"));
  server.reset();
}

TEST(LobbyServerCommandLine, HelpNamesTheDefaultsAndBadArgumentsFail) {
  // The binary comes from KESTMOOR_LOBBY_BIN; --help must exit 0 and name each option with its
  // default.
  const char *binary = getenv("KESTMOOR_LOBBY_BIN");
  ASSERT_TRUE(binary);
  std::string help_command = std::string(binary) + " --help";
  FILE *out = popen(help_command.c_str(), "r");
  ASSERT_TRUE(out);
  std::string text;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, out)) text += buffer;
  EXPECT_EQ(pclose(out), 0);
  for (const char *part : {"--bind ADDRESS", "default 0.0.0.0", "--port PORT", "default 36927", "[network]",
                           "--per-address N", "(default 16)", "--users-per-address N", "--games-per-address N",
                           "(default 8)"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
  // A port above 65535, a zero limit, a non-number and an option missing its value must each give
  // a nonzero exit status.
  for (const char *args : {" --port 70000", " --per-address 0", " --games-per-address x", " --users-per-address"}) {
    std::string bad = std::string(binary) + args + " 2>/dev/null >/dev/null";
    EXPECT_NE(system(bad.c_str()), 0) << args;
  }
}

}  // namespace
