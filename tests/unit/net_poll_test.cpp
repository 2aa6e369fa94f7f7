/*
 * Tests how incoming messages are handled by tag, channel and net_mode. Most tests call
 * net_dispatch directly; the ones under "over the network" send through a loopback relay and call
 * net_poll. The fixture sets up a three-lord game seen from lord 2, with orders open, a grass map
 * holding a castle for each of lords 0 to 3, the message strip and two samples. receive() packs
 * and parses a box the way it would arrive, and test_net_collect reads back whatever the handlers
 * sent. On the host, channel n carries lord n's messages; a joined machine hears the host on the
 * game channel.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/message_ticker.h"
#include "net/net_poll.h"
#include "net/net_send.h"
#include "net/net_sync.h"
#include "net_loopback.h"
#include "shell/game_state.h"
#include "shell/packetbox.h"
#include "shell/text_valid.h"
#include "test_support.h"
#include "world/army.h"
#include "world/map.h"
#include "world/orders.h"

// A host or joined machine with a grass map, a castle for each lord and the
// neutral lord, the message strip, and a relay on 127.0.0.1 to talk to.
class NetPollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_allegro_start();
    test_samples_reset();
    // Test time 1000 is the value the host's last_heard stamps show.
    test_time_set(1000);
    ASSERT_TRUE(test_net_open());
    // The table has MAX_LORDS + 1 rows. Each is named LORD plus its index, so a test can see which
    // rows a message wrote.
    for (int i = 0; i <= MAX_LORDS; i++) {
      lords[i] = Lord{};
      snprintf(lords[i].name, LORD_NAME_SIZE, "LORD%d", i);
    }
    lord_count = 3;
    local_lord = 2;
    lords_pending = 0;
    move_received = watching = connection_lost = FLAG_CLEAR;
    fight_view = FightView{};
    fight_pan = 0;
    host_orders_reset();
    // Reset, then open, makes orders acceptable as they are just after "MOVE".
    host_orders_open();  // as after "MOVE"
    current_map = map_create(LEVEL_NO_TERRAIN);
    // Castles for owners 0 to 3 sit at x = 2, 6, 10, 14 on row 3, with troops 10 × owner and levy
    // equal to the owner. For example, lord 2's castle is at 10,3 with 20 troops.
    for (int owner = 0; owner <= 3; owner++) add_castle(owner, 2 + 4 * owner, 3, 10 * owner, owner);
    message_ticker_create();
    // The handlers play through sound_poof and sound_ahahaa. Pointing them at these samples lets
    // test_samples_played be matched against them.
    poof = create_sample(8, 0, 11025, 16);
    ahahaa = create_sample(8, 0, 11025, 16);
    sound_poof = poof;
    sound_ahahaa = ahahaa;
  }
  void TearDown() override {
    message_ticker_destroy();
    if (current_map) map_destroy(current_map);
    current_map = nullptr;
    test_net_close();
    net_mode = NET_MODE_LOCAL;
    lord_count = 0;
    // The globals are cleared before the samples are destroyed, so nothing is left pointing at a
    // freed sample.
    sound_poof = sound_ahahaa = nullptr;
    destroy_sample(poof);
    destroy_sample(ahahaa);
    test_time_set(0);
  }

  // Links a castle into the map's list and marks its cell's castle and terrain, so lookups by list
  // and by cell both find it.
  Castle *add_castle(int owner, int x, int y, int troops, int levy) {
    Castle *c = castle_new(&current_map->castles);
    c->owner = owner;
    c->x = x;
    c->y = y;
    c->troops = troops;
    c->levy = levy;
    current_map->cells[y][x].castle = c;
    current_map->cells[y][x].terrain = TERRAIN_CASTLE;
    return c;
  }

  // Each army gets 7 troops. moves_left is 0 unless given; the tests give a nonzero value to the
  // armies they treat as this machine's own orders copies.
  Army *add_army(int id, int owner, int x, int y, int moves_left = 0) {
    Army *a = army_new(&current_map->armies);
    a->id = id;
    a->owner = owner;
    a->x = x;
    a->y = y;
    a->troops = 7;
    a->moves_left = moves_left;
    return a;
  }

  // Hands the message to the handlers as it would come off the network.
  void receive(int channel, PacketBox *box) {
    // An ASSERT in a void helper returns only from the helper, so the calling test goes on after a
    // failed parse.
    PacketBox *parsed = test_box_received(box);
    ASSERT_NE(parsed, nullptr);
    net_dispatch(channel, parsed);
    packetbox_free(parsed);
  }
  void receive(int channel, const char *tag, const std::vector<int32_t> &ints) {
    receive(channel, test_box(tag, ints));
  }
  void receive_talk(int channel, std::vector<int32_t> ints, const char *text) {
    // A "TALK" box holds the given ints, then the text.
    PacketBox *box = test_box("TALK", ints);
    packetbox_add_string(box, text);
    receive(channel, box);
  }

  std::vector<int> army_ids() {
    // Ids are listed from the head, so the newest army comes first.
    std::vector<int> ids;
    for (Army *a = current_map->armies; a; a = a->next) ids.push_back(a->id);
    return ids;
  }

  SAMPLE *poof = nullptr;
  SAMPLE *ahahaa = nullptr;
};

static std::vector<std::string> tags(const std::vector<TestNetMessage> &ms) {
  std::vector<std::string> out;
  for (const TestNetMessage &m : ms) out.push_back(m.tag);
  return out;
}

// ---- roster ----------------------------------------------------------------

TEST_F(NetPollTest, RosterSetsLordNumberCountAndNames) {
  // Own number 3 and count 4. The names fill rows 1 to 4 in order, the 100-letter name is cut to
  // LORD_NAME_SIZE - 1, and row 0 is not written.
  net_mode = NET_MODE_CLIENT;
  std::string long_name(100, 'N');
  PacketBox *box = test_box("WHO ", {3, 4});
  packetbox_add_string(box, "HOST");
  packetbox_add_string(box, "BEE");
  packetbox_add_string(box, long_name.c_str());
  packetbox_add_string(box, "DEE");
  receive(CHANNEL_SERVER, box);
  EXPECT_EQ(local_lord, 3);
  EXPECT_EQ(lord_count, 4);
  EXPECT_STREQ(lords[1].name, "HOST");
  EXPECT_STREQ(lords[2].name, "BEE");
  EXPECT_EQ(std::string(lords[3].name), std::string(LORD_NAME_SIZE - 1, 'N'));
  EXPECT_STREQ(lords[4].name, "DEE");
  EXPECT_STREQ(lords[0].name, "LORD0");
}

TEST_F(NetPollTest, RosterWithALordNumberOffTheTableIsDroppedWhole) {
  // Each pair is own number, then count. An own number of 5 or -1, or a count of 5, -1 or 1000000,
  // lies outside the table, and then neither the numbers nor the one name change.
  const std::vector<int32_t> bad[] = {{5, 2}, {-1, 2}, {2, 5}, {2, -1}, {1, 1000000}};
  for (const std::vector<int32_t> &ints : bad) {
    net_mode = NET_MODE_HOST;
    local_lord = 1;
    lord_count = 3;
    PacketBox *box = test_box("WHO ", ints);
    packetbox_add_string(box, "X");
    receive(CHANNEL_SERVER, box);
    EXPECT_EQ(local_lord, 1) << ints[0] << "," << ints[1];
    EXPECT_EQ(lord_count, 3) << ints[0] << "," << ints[1];
    EXPECT_STREQ(lords[1].name, "LORD1");
  }
}

TEST_F(NetPollTest, RosterKeepsNamesAboveTheCountAndMayComeAgain) {
  net_mode = NET_MODE_CLIENT;
  // Rows above the count keep their names, and a later roster with count 0 changes only the count.
  PacketBox *box = test_box("WHO ", {0, 3});
  packetbox_add_string(box, "A");
  receive(CHANNEL_SERVER, box);  // names missing: read as empty
  EXPECT_EQ(local_lord, 0);
  EXPECT_EQ(lord_count, 3);
  EXPECT_STREQ(lords[1].name, "A");
  EXPECT_STREQ(lords[2].name, "");
  EXPECT_STREQ(lords[4].name, "LORD4");
  receive(CHANNEL_SERVER, "WHO ", {0, 0});
  EXPECT_EQ(lord_count, 0);
  EXPECT_STREQ(lords[1].name, "A");
}

TEST_F(NetPollTest, ChannelZeroTakesOnlyTheRoster) {
  // On the server channel only "WHO " is handled. "MOVE" and "WTCH" there set no flags and do not
  // stamp the host.
  net_mode = NET_MODE_CLIENT;
  receive(CHANNEL_SERVER, "MOVE", {});
  receive(CHANNEL_SERVER, "WTCH", {});
  EXPECT_FALSE(move_received);
  EXPECT_FALSE(watching);
  EXPECT_EQ(lords[HOST_LORD].last_heard, 0);
  // A roster on the game channel is no roster.
  receive(CHANNEL_GAME, "WHO ", {4, 4});
  EXPECT_EQ(local_lord, 2);
  EXPECT_EQ(lord_count, 3);
}

// ---- channel rules ---------------------------------------------------------

TEST_F(NetPollTest, HostAnswersEachJoinedLordsMessageWithPong) {
  // On a lord's channel the host answers anything, even a tag it does not handle, with a 10-byte
  // "PONG" on the game channel. The "PONG" carries that channel's lord number.
  net_mode = NET_MODE_HOST;
  receive(3, "XYZW", {});  // not a tag the host handles
  receive(2, "MOVE", {});
  std::vector<TestNetMessage> sent = test_net_collect(2);
  ASSERT_EQ(sent.size(), 2u);
  for (size_t i = 0; i < 2; i++) {
    EXPECT_EQ(sent[i].tag, "PONG");
    EXPECT_EQ(sent[i].channel, CHANNEL_GAME);
    EXPECT_EQ(sent[i].length, 10);
  }
  EXPECT_EQ(sent[0].ints, std::vector<int32_t>{3});
  EXPECT_EQ(sent[1].ints, std::vector<int32_t>{2});
  // The host notes when it heard from them.
  EXPECT_EQ(lords[3].last_heard, 1000);
  EXPECT_EQ(lords[2].last_heard, 1000);
}

TEST_F(NetPollTest, HostDropsTheGameChannelAndChannelsAboveTheLordCount) {
  // With two lords, channels 3 and 4 belong to nobody, and the host takes nothing on the game
  // channel. "DONE" on any of them counts nothing and gets no "PONG".
  net_mode = NET_MODE_HOST;
  lord_count = 2;
  lords_pending = 2;
  receive(CHANNEL_GAME, "DONE", {});
  receive(3, "DONE", {});
  receive(4, "DONE", {});
  EXPECT_EQ(lords_pending, 2);
  EXPECT_FALSE(lords[1].done);
  EXPECT_FALSE(lords[3].done);
  EXPECT_TRUE(test_net_collect().empty());
}

TEST_F(NetPollTest, JoinedMachineDropsLordChannelsAndStampsTheHostForGameChannel) {
  // A joined machine takes game messages only on the game channel. There, even an unknown tag
  // stamps the host's last_heard with the current time.
  net_mode = NET_MODE_CLIENT;
  for (int channel = 2; channel <= 4; channel++) receive(channel, "MOVE", {});
  EXPECT_FALSE(move_received);
  EXPECT_EQ(lords[HOST_LORD].last_heard, 0);
  test_time_set(1234);
  receive(CHANNEL_GAME, "ZZZZ", {});
  EXPECT_EQ(lords[HOST_LORD].last_heard, 1234);
  EXPECT_TRUE(test_net_collect().empty());  // a joined machine answers nothing
}

TEST_F(NetPollTest, LocalGameTakesNoGameMessages) {
  net_mode = NET_MODE_LOCAL;
  receive(CHANNEL_GAME, "MOVE", {});
  receive(2, "DONE", {});
  EXPECT_FALSE(move_received);
  EXPECT_FALSE(lords[2].done);
}

// ---- joined machine's handlers ---------------------------------------------

TEST_F(NetPollTest, MoveOpensTheTurn) {
  // "MOVE" sets move_received, ends watching and clears done for lords 1 to lord_count. Lord 4
  // lies beyond the count of 3 and keeps its mark.
  net_mode = NET_MODE_CLIENT;
  for (int i = 1; i <= 4; i++) lords[i].done = FLAG_SET;
  watching = FLAG_SET;
  receive(CHANNEL_GAME, "MOVE", {});
  EXPECT_EQ(move_received, FLAG_SET);
  EXPECT_EQ(watching, FLAG_CLEAR);
  for (int i = 1; i <= 3; i++) EXPECT_EQ(lords[i].done, FLAG_CLEAR) << i;
  EXPECT_EQ(lords[4].done, FLAG_SET);  // not in this game
}

TEST_F(NetPollTest, LordMarksFollowTheirMessagesWithinTheTable) {
  // Each tag carries one lord number and sets that row's mark: "PONG" stamps last_heard, "DONE"
  // sets done, "QUIT" sets quit. Numbers outside the table are dropped.
  net_mode = NET_MODE_CLIENT;
  test_time_set(2000);
  receive(CHANNEL_GAME, "PONG", {3});
  receive(CHANNEL_GAME, "DONE", {4});
  receive(CHANNEL_GAME, "QUIT", {0});
  EXPECT_EQ(lords[3].last_heard, 2000);
  EXPECT_EQ(lords[4].done, FLAG_SET);
  EXPECT_EQ(lords[0].quit, FLAG_SET);
  for (int32_t bad : {5, -1, 99, INT32_MIN}) {
    for (const char *tag : {"PONG", "DONE", "QUIT"}) receive(CHANNEL_GAME, tag, {bad});
  }
  // Nothing outside the five rows was written: the rows around them are intact.
  EXPECT_STREQ(lords[0].name, "LORD0");
  EXPECT_EQ(lords[4].quit, FLAG_CLEAR);
}

TEST_F(NetPollTest, WatchStartsTheReplayAndDropsOurOwnOrdersCopies) {
  // "WTCH" starts the replay: the fight view returns to marching. The army with moves left goes,
  // while the host's army with none stays.
  net_mode = NET_MODE_CLIENT;
  add_army(11, 2, 5, 5);      // from the host
  add_army(1, 2, 6, 6, 5);    // made by this machine's orders screen
  fight_view.phase = FIGHT_PHASE_OVER;
  receive(CHANNEL_GAME, "WTCH", {});
  EXPECT_EQ(watching, FLAG_SET);
  EXPECT_EQ(fight_view.phase, FIGHT_PHASE_MARCHING);
  EXPECT_EQ(army_ids(), std::vector<int>{11});
}

TEST_F(NetPollTest, ArmyListAfterResetRebuildsInReversedOrder) {
  // "ARST" empties the list. "ARMY" records are six ints (id, x, y, owner, troops, stationed),
  // read until ARMY_END, and each new army goes at the head, so ids 7, 8 and 10 read back as 10,
  // 8, 7. Id 9 names owner 7 and is skipped, id 8 keeps its hidden position as sent, and id 12
  // comes after the end and is never read.
  net_mode = NET_MODE_CLIENT;
  add_army(50, 1, 1, 1);
  receive(CHANNEL_GAME, "ARST", {});
  EXPECT_EQ(current_map->armies, nullptr);
  receive(CHANNEL_GAME, "ARMY",
          {7, 4, 5, 2, 30, -1,                                 // own army, standing
           8, HIDDEN_POSITION, HIDDEN_POSITION, 3, 0, 0,       // hidden from us
           9, 1, 2, 7, 5, 5,                                   // owner off the table
           10, 6, 6, 1, 0, 0, ARMY_END,                        // on grass
           12, 1, 1, 1, 1, 1});                                // after the end
  EXPECT_EQ(army_ids(), (std::vector<int>{10, 8, 7}));
  Army *hidden = current_map->armies->next;
  EXPECT_EQ(hidden->x, HIDDEN_POSITION);
  EXPECT_EQ(hidden->y, HIDDEN_POSITION);
  EXPECT_EQ(hidden->owner, 3);
  Army *own = hidden->next;
  EXPECT_EQ(own->troops, 30);
  EXPECT_EQ(own->stationed, -1);
  EXPECT_EQ(own->dest_x, -1);
  EXPECT_EQ(own->moves_left, 0);
}

TEST_F(NetPollTest, ArmyStepMovesTheHostsArmyNotOurOwnWithTheSameId) {
  // Id 4 exists twice: the host's army with no moves left, and this machine's with
  // ARMY_MOVES_PER_TURN at the head. The record puts x 2, y 1, owner 3 and troops 0 onto the
  // host's army only.
  net_mode = NET_MODE_CLIENT;
  Army *hosts = add_army(4, 3, 1, 1);
  Army *ours = add_army(4, 2, 9, 9, ARMY_MOVES_PER_TURN);  // newer, at the head
  receive(CHANNEL_GAME, "ARMY", {4, 2, 1, 3, 0, 0, ARMY_END});
  EXPECT_EQ(hosts->x, 2);
  EXPECT_EQ(hosts->troops, 0);
  EXPECT_EQ(ours->x, 9);
  EXPECT_EQ(ours->owner, 2);
  EXPECT_EQ(ours->troops, 7);
  // An unknown id is a new army at the head.
  receive(CHANNEL_GAME, "ARMY", {33, 3, 3, 1, 0, 0});  // end missing: reads as 0
  EXPECT_EQ(current_map->armies->id, 33);
}

TEST_F(NetPollTest, ArmyRemovedTakesTheFirstHostArmyWithThatId) {
  // From the head, the list is: our 6, lord 2's 5, lord 1's 6, lord 1's 5. "ADED" 5 removes lord
  // 2's army, the first host army with that id. "ADED" 6 skips ours and removes lord 1's. An
  // unknown id and an empty message remove nothing, which leaves our 6 followed by lord 1's 5.
  net_mode = NET_MODE_CLIENT;
  add_army(5, 1, 1, 1);
  add_army(6, 1, 1, 1);
  add_army(5, 2, 2, 2);
  add_army(6, 2, 4, 4, ARMY_MOVES_PER_TURN);
  receive(CHANNEL_GAME, "ADED", {5});
  receive(CHANNEL_GAME, "ADED", {6});
  receive(CHANNEL_GAME, "ADED", {999});
  receive(CHANNEL_GAME, "ADED", {});
  ASSERT_EQ(army_ids(), (std::vector<int>{6, 5}));
  EXPECT_EQ(current_map->armies->moves_left, ARMY_MOVES_PER_TURN);  // ours stays
  EXPECT_EQ(current_map->armies->next->owner, 1);
}

TEST_F(NetPollTest, CastleListSetsOwnersTroopsAndLevyOfNamedCells) {
  // "SLDR" records are five ints (owner, x, y, troops, levy), read until SLDR_END. Records off the
  // map, naming owner 7, or at a cell with no castle are skipped. The record for 14,3 hands lord
  // 3's castle to lord 2.
  net_mode = NET_MODE_CLIENT;
  Castle *c2 = current_map->cells[3][10].castle;
  Castle *c3 = current_map->cells[3][14].castle;
  Castle *c0 = current_map->cells[3][2].castle;
  receive(CHANNEL_GAME, "SLDR",
          {2, 10, 3, 55, 12,        // ours: troops and levy
           3, 40, 3, 1, 1,          // off the map
           7, 2, 3, 1, 1,           // owner off the table
           3, 0, 0, 1, 1,           // no castle there
           2, 14, 3, 0, 0,          // taken by lord 2
           SLDR_END,
           4, 2, 3, 9, 9});         // after the end
  EXPECT_EQ(c2->owner, 2);
  EXPECT_EQ(c2->troops, 55);
  EXPECT_EQ(c2->levy, 12);
  EXPECT_EQ(c3->owner, 2);
  EXPECT_EQ(c3->troops, 0);
  EXPECT_EQ(c0->owner, 0);
  EXPECT_EQ(c0->levy, 0);
  // A list cut short ends with the message; a half record reads zeros.
  receive(CHANNEL_GAME, "SLDR", {1, 2, 3});
  EXPECT_EQ(c0->owner, 1);
  EXPECT_EQ(c0->troops, 0);
  receive(CHANNEL_GAME, "SLDR", {});
}

TEST_F(NetPollTest, MapMessagesBeforeTheMapAreDropped) {
  // With no map, "SLDR", "ARST", "ARMY" and "ADED" are dropped, but "WTCH" still sets watching.
  net_mode = NET_MODE_CLIENT;
  map_destroy(current_map);
  current_map = nullptr;
  receive(CHANNEL_GAME, "SLDR", {1, 2, 3, 4, 5, SLDR_END});
  receive(CHANNEL_GAME, "ARST", {});
  receive(CHANNEL_GAME, "ARMY", {1, 2, 3, 1, 5, 0, ARMY_END});
  receive(CHANNEL_GAME, "ADED", {1});
  receive(CHANNEL_GAME, "WTCH", {});
  EXPECT_EQ(current_map, nullptr);
  EXPECT_EQ(watching, FLAG_SET);
}

TEST_F(NetPollTest, FightRoundsFillTheViewAndSoundAlternately) {
  // "FITE" fields are x, y, the attacking lord and its troops, then the defending lord and its
  // troops. Each sounding round plays poof at volume 140 and frequency 1000, with pan alternating
  // 255, 0, 255. A round with 0 defending troops plays nothing, and the alternation carries on
  // into another battle.
  net_mode = NET_MODE_CLIENT;
  receive(CHANNEL_GAME, "FITE", {4, 5, 2, 30, 0, 20});
  EXPECT_EQ(fight_view.phase, FIGHT_PHASE_FIGHTING);
  EXPECT_EQ(fight_view.x, 4);
  EXPECT_EQ(fight_view.y, 5);
  EXPECT_EQ(fight_view.attacker, 2);
  EXPECT_EQ(fight_view.attacker_troops, 30);
  EXPECT_EQ(fight_view.defender, 0);
  EXPECT_EQ(fight_view.defender_troops, 20);
  receive(CHANNEL_GAME, "FITE", {4, 5, 2, 25, 0, 12});
  receive(CHANNEL_GAME, "FITE", {4, 5, 2, 25, 0, 0});  // the last round: silent
  receive(CHANNEL_GAME, "FITE", {1, 1, 3, 9, 1, 9});   // another battle goes on panning
  const std::vector<TestSamplePlay> &played = test_samples_played();
  ASSERT_EQ(played.size(), 3u);
  int pans[] = {255, 0, 255};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(played[i].sample, poof);
    EXPECT_EQ(played[i].vol, 140);
    EXPECT_EQ(played[i].pan, pans[i]);
    EXPECT_EQ(played[i].freq, 1000);
    EXPECT_EQ(played[i].loop, 0);
  }
}

TEST_F(NetPollTest, FightWithALordOffTheTableIsDroppedWhole) {
  // A lord number of 9 or -3 drops the round, so view and sound stay as they were.
  net_mode = NET_MODE_CLIENT;
  fight_view = FightView{FIGHT_PHASE_MARCHING, 1, 1, 1, 0, 5, 5};
  receive(CHANNEL_GAME, "FITE", {4, 5, 9, 30, 0, 20});
  receive(CHANNEL_GAME, "FITE", {4, 5, 1, 30, -3, 20});
  EXPECT_EQ(fight_view.phase, FIGHT_PHASE_MARCHING);
  EXPECT_EQ(fight_view.attacker, 1);
  EXPECT_EQ(fight_view.x, 1);
  EXPECT_TRUE(test_samples_played().empty());
}

TEST_F(NetPollTest, FightOverShowsTheOutcomeAndSoundsACapture) {
  // "FITO" sets the view to over with the defending troops left. Only 0 left, a capture, plays
  // ahahaa at volume 50 and centre pan 128.
  net_mode = NET_MODE_CLIENT;
  receive(CHANNEL_GAME, "FITO", {6});
  EXPECT_EQ(fight_view.phase, FIGHT_PHASE_OVER);
  EXPECT_EQ(fight_view.defender_troops, 6);
  EXPECT_TRUE(test_samples_played().empty());
  receive(CHANNEL_GAME, "FITO", {0});
  ASSERT_EQ(test_samples_played().size(), 1u);
  EXPECT_EQ(test_samples_played()[0].sample, ahahaa);
  EXPECT_EQ(test_samples_played()[0].vol, 50);
  EXPECT_EQ(test_samples_played()[0].pan, 128);
  // Without the sample the handler does the same, silently.
  sound_ahahaa = nullptr;
  fight_view.phase = FIGHT_PHASE_MARCHING;
  receive(CHANNEL_GAME, "FITO", {0});
  EXPECT_EQ(fight_view.phase, FIGHT_PHASE_OVER);
  EXPECT_EQ(test_samples_played().size(), 1u);
}

TEST_F(NetPollTest, TalkShowsOtherLordsLinesOnly) {
  // A line from lord 2, the local lord, is not shown again. Other lines are cut to 39 characters,
  // and lord 8 is outside the table and dropped. With no strip, the line is dropped and no strip
  // is made.
  net_mode = NET_MODE_CLIENT;
  receive_talk(CHANNEL_GAME, {2}, "MINE");  // our own line, back from the host
  EXPECT_EQ(message_ticker->newest, nullptr);
  receive_talk(CHANNEL_GAME, {3}, std::string(60, 'T').c_str());
  ASSERT_NE(message_ticker->newest, nullptr);
  EXPECT_EQ(message_ticker->newest->lord, 3);
  EXPECT_EQ(std::string(message_ticker->newest->text), std::string(39, 'T'));
  receive_talk(CHANNEL_GAME, {8}, "BAD");
  EXPECT_EQ(message_ticker->newest->lord, 3);
  // Before the strip exists a line is not shown.
  message_ticker_destroy();
  receive_talk(CHANNEL_GAME, {1}, "LATE");
  EXPECT_EQ(message_ticker, nullptr);
}

TEST_F(NetPollTest, SecondMapIsDropped) {
  // A "MAP " while a map exists leaves current_map as the same pointer.
  net_mode = NET_MODE_CLIENT;
  Map *before = current_map;
  receive(CHANNEL_GAME, "MAP ", std::vector<int32_t>(39, 0));
  EXPECT_EQ(current_map, before);
}

// ---- host's handlers -------------------------------------------------------

TEST_F(NetPollTest, FirstDoneOfALordIsAnnouncedAndCountedOnce) {
  // The first "DONE" from lord 2 sets done, lowers lords_pending by one, and is announced on the
  // game channel with the lord's number, between the two "PONG"s. The second "DONE" gets only its
  // "PONG".
  net_mode = NET_MODE_HOST;
  lords_pending = 2;
  receive(2, "DONE", {});
  receive(2, "DONE", {});
  EXPECT_EQ(lords[2].done, FLAG_SET);
  EXPECT_EQ(lords_pending, 1);
  std::vector<TestNetMessage> sent = test_net_collect(3);
  ASSERT_EQ(tags(sent), (std::vector<std::string>{"PONG", "DONE", "PONG"}));
  EXPECT_EQ(sent[1].ints, std::vector<int32_t>{2});
  EXPECT_EQ(sent[1].channel, CHANNEL_GAME);
}

TEST_F(NetPollTest, DoneFromALordWhoQuitIsOnlyAnswered) {
  // A lord who has already quit is answered, but its "DONE" counts nothing.
  net_mode = NET_MODE_HOST;
  lords_pending = 1;
  lords[3].quit = FLAG_SET;
  receive(3, "DONE", {});
  EXPECT_EQ(lords_pending, 1);
  EXPECT_EQ(tags(test_net_collect()), std::vector<std::string>{"PONG"});
}

TEST_F(NetPollTest, QuitBeforeDoneEndsTheLordsOrdersToo) {
  // "QUIT" from a lord not yet done also marks it done, so lords_pending falls once. The quit is
  // announced with number 3, and a repeat changes nothing.
  net_mode = NET_MODE_HOST;
  lords_pending = 2;
  receive(3, "QUIT", {});
  EXPECT_EQ(lords[3].quit, FLAG_SET);
  EXPECT_EQ(lords[3].done, FLAG_SET);
  EXPECT_EQ(lords_pending, 1);
  receive(3, "QUIT", {});
  EXPECT_EQ(lords_pending, 1);
  std::vector<TestNetMessage> sent = test_net_collect(3);
  ASSERT_EQ(tags(sent), (std::vector<std::string>{"PONG", "QUIT", "PONG"}));
  EXPECT_EQ(sent[1].ints, std::vector<int32_t>{3});
}

TEST_F(NetPollTest, QuitAfterDoneLeavesTheCount) {
  // Once "DONE" has lowered the count, "QUIT" leaves it as it is, but the quit is still announced.
  net_mode = NET_MODE_HOST;
  lords_pending = 2;
  receive(2, "DONE", {});
  receive(2, "QUIT", {});
  EXPECT_EQ(lords[2].quit, FLAG_SET);
  EXPECT_EQ(lords_pending, 1);
  EXPECT_EQ(tags(test_net_collect(4)),
            (std::vector<std::string>{"PONG", "DONE", "PONG", "QUIT"}));
}

TEST_F(NetPollTest, HostAnnouncesAJoinedLordsTalkAndShowsIt) {
  // Talk on lord 3's channel needs no lord field. The host announces it with number 3 and the text
  // cut to 39 characters, and shows it in its own strip.
  net_mode = NET_MODE_HOST;
  receive_talk(3, {}, std::string(45, 'W').c_str());
  std::vector<TestNetMessage> sent = test_net_collect(2);
  ASSERT_EQ(tags(sent), (std::vector<std::string>{"PONG", "TALK"}));
  EXPECT_EQ(sent[1].ints, std::vector<int32_t>{3});
  ASSERT_EQ(sent[1].strings.size(), 1u);
  EXPECT_EQ(sent[1].strings[0], std::string(39, 'W'));
  ASSERT_NE(message_ticker->newest, nullptr);
  EXPECT_EQ(message_ticker->newest->lord, 3);
}

TEST_F(NetPollTest, HostAppliesAJoinedLordsOrder) {
  // The order names lord 2's castle at 10,3, a destination of 12,8 and 4 troops. Because it came
  // on channel 2, it makes an army of lord 2's with those troops.
  net_mode = NET_MODE_HOST;
  receive(2, "ASGN", {10, 3, 12, 8, 4});
  ASSERT_NE(current_map->armies, nullptr);
  EXPECT_EQ(current_map->armies->owner, 2);
  EXPECT_EQ(current_map->armies->troops, 4);
  // The same order on the game channel is nobody's.
  receive(CHANNEL_GAME, "ASGN", {10, 3, 12, 8, 4});
  EXPECT_EQ(army_ids().size(), 1u);
}

// ---- over the network ------------------------------------------------------

TEST_F(NetPollTest, PollHandlesEveryPendingMessageAndTracesEachParsedOne) {
  // Messages go through the relay and are polled until "FITO" has been handled, or 50 polls pass.
  // The 4-byte packet is too short to parse and leaves no trace, and "MOVE" on channel 3 reaches a
  // joined machine and is dropped. Each parsed message prints a "Received PacketBox [" line ending
  // in its tag.
  net_mode = NET_MODE_CLIENT;
  test_net_send(CHANNEL_GAME, test_box("WTCH", {}));
  test_net_send_bytes(CHANNEL_GAME, {'B', 'A', 'D', '!'});  // too short: not parsed
  test_net_send(CHANNEL_GAME, test_box("FITO", {3}));
  test_net_send(3, test_box("MOVE", {}));
  testing::internal::CaptureStdout();
  for (int i = 0; i < 50 && fight_view.phase != FIGHT_PHASE_OVER; i++) net_poll();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(watching, FLAG_SET);
  EXPECT_EQ(fight_view.phase, FIGHT_PHASE_OVER);
  EXPECT_FALSE(move_received);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(out.substr(start, nl - start));
  }
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Received PacketBox [", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("]: WTCH"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("]: FITO"), std::string::npos) << lines[1];
  EXPECT_EQ(out.find("BAD"), std::string::npos);
}

TEST_F(NetPollTest, DisconnectMarksTheConnectionLost) {
  net_mode = NET_MODE_HOST;
  test_net_drop();
  // Polling goes on, up to 100 times, until the drop has been seen and connection_lost set.
  for (int i = 0; i < 100 && !connection_lost; i++) net_poll();
  EXPECT_EQ(connection_lost, FLAG_SET);
  // Sending on the dead connection is harmless.
  send_pong(2);
  net_poll();
}

TEST_F(NetPollTest, WithoutAConnectionPollOnlyPauses) {
  // With no connection, net_poll returns 0 after resting 10 ms.
  test_net_close();
  net_mode = NET_MODE_HOST;
  test_rest_reset();
  EXPECT_EQ(net_poll(), 0);
  EXPECT_EQ(test_rest_total_ms(), 10);
}

// ---- broken text and endless streams ---------------------------------------

// A lead byte 0xFF and seven continuation bytes: Allegro's decoder would
// loop for ever on them.
static const std::string HOSTILE = std::string("\xFF") + std::string(7, '\x8D');
// Each byte of a broken sequence shows as '?', so the eight bytes become eight marks.
static const std::string CLEANED(8, '?');


TEST_F(NetPollTest, BrokenNamesAndChatAreCleanedAndTheScreensStillDrawAndTakeKeys) {
  // Names and talk with broken UTF-8 are cleaned byte by byte, and valid text is kept. A cut that
  // splits a character leaves a '?' for the stray byte. The screens are then drawn in a child
  // process, so a drawing loop that never ends shows as a SIGALRM status rather than a stuck test.
  net_mode = NET_MODE_CLIENT;
  // 78 letters and a two-byte one: the cut at 79 bytes splits it.
  std::string long_name = std::string(78, 'N') + "\xC3\xA9";
  PacketBox *roster = test_box("WHO ", {2, 3});
  packetbox_add_string(roster, HOSTILE.c_str());
  packetbox_add_string(roster, "Zo\xC3\xAB");
  packetbox_add_string(roster, long_name.c_str());
  receive(CHANNEL_SERVER, roster);
  EXPECT_EQ(std::string(lords[1].name), CLEANED);
  EXPECT_STREQ(lords[2].name, "Zo\xC3\xAB") << "valid text is kept as it came";
  EXPECT_EQ(std::string(lords[3].name), std::string(78, 'N') + "?");

  struct Talk {
    std::string sent;
    std::string shown;
  } talks[] = {
      {"hi " + HOSTILE + " there", "hi " + CLEANED + " there"},
      {std::string(38, 'T') + "\xC3\xA9", std::string(38, 'T') + "?"},  // cut at 39 bytes
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Talk &t : talks) {
    receive_talk(CHANNEL_GAME, {3}, t.sent.c_str());
    ASSERT_NE(message_ticker->newest, nullptr);
    EXPECT_EQ(std::string(message_ticker->newest->text), t.shown);
  }

  // The host passes a joined lord's line on cleaned, and shows it so.
  net_mode = NET_MODE_HOST;
  receive_talk(3, {}, talks[0].sent.c_str());
  std::vector<TestNetMessage> sent = test_net_collect(2);
  ASSERT_EQ(tags(sent), (std::vector<std::string>{"PONG", "TALK"}));
  ASSERT_EQ(sent[1].strings.size(), 1u);
  EXPECT_EQ(sent[1].strings[0], talks[0].shown);
  EXPECT_EQ(std::string(message_ticker->newest->text), talks[0].shown);

  // Every lord's orders screen shows its name; the strip shows the lines.
  int status = test_in_child(20, [&]() {
    for (int lord = 1; lord <= 3; lord++) {
      OrdersScreen screen;
      orders_screen_init(&screen, lord);
      orders_draw_frame(&screen);
      orders_handle_key(&screen, KEY_RIGHT << 8);
      orders_draw_frame(&screen);
      if (screen.cursor_x != ORDERS_START_CELL + 1) return 2;
    }
    message_ticker_older();
    message_ticker_older();
    message_ticker_redraw();
    return 0;
  });
  EXPECT_NE(status, 128 + SIGALRM) << "drawing hung";
  EXPECT_EQ(status, 0);
}

// A joined machine keeps at most 10000 armies, whatever a host sends.
TEST_F(NetPollTest, ArmyRecordsForNewArmiesStopAtTheLimit) {
  net_mode = NET_MODE_CLIENT;
  // 10001 new ids come in one message. All but the last fit, so the head is id 10000. Later, a new
  // id is refused, while id 7, already listed, still takes x 8, owner 2 and troops 6. Removing
  // army 3 frees one place, which id 10001 takes and 10002 does not.
  receive(CHANNEL_GAME, "ARST", {});
  std::vector<int32_t> records;
  for (int id = 1; id <= 10001; id++) {
    for (int32_t v : {id, 1, 2, 3, 10, -1}) records.push_back(v);
  }
  receive(CHANNEL_GAME, "ARMY", records);
  ASSERT_EQ(army_ids().size(), 10000u);
  EXPECT_EQ(current_map->armies->id, 10000);
  // A new id changes nothing; a listed army still moves.
  receive(CHANNEL_GAME, "ARMY", {NET_CLIENT_ARMY_LIMIT + 1, 4, 4, 1, 5, 0, 7, 8, 9, 2, 6, 0});
  EXPECT_EQ(army_ids().size(), static_cast<size_t>(NET_CLIENT_ARMY_LIMIT));
  EXPECT_EQ(current_map->armies->id, NET_CLIENT_ARMY_LIMIT);
  Army *seven = nullptr;
  for (Army *a = current_map->armies; a; a = a->next)
    if (a->id == 7) seven = a;
  ASSERT_NE(seven, nullptr);
  EXPECT_EQ(seven->x, 8);
  EXPECT_EQ(seven->owner, 2);
  EXPECT_EQ(seven->troops, 6);
  // Once an army has gone there is room for one more.
  receive(CHANNEL_GAME, "ADED", {3});
  receive(CHANNEL_GAME, "ARMY", {NET_CLIENT_ARMY_LIMIT + 1, 4, 4, 1, 5, 0, NET_CLIENT_ARMY_LIMIT + 2, 4, 4, 1, 5, 0});
  EXPECT_EQ(army_ids().size(), static_cast<size_t>(NET_CLIENT_ARMY_LIMIT));
  EXPECT_EQ(current_map->armies->id, NET_CLIENT_ARMY_LIMIT + 1);
}

TEST_F(NetPollTest, ArmyRecordsOfOneMessageFindTheArmyAnEarlierOneMade) {
  // The first record for id 40 makes a new army, because this machine's copy is never matched. The
  // third record finds that new army and sets x 2, troops 9 and stationed -1. From the head the
  // list is 41, the new 40, then our 40.
  net_mode = NET_MODE_CLIENT;
  add_army(40, 2, 9, 9, ARMY_MOVES_PER_TURN);  // our own copy: never matched
  receive(CHANNEL_GAME, "ARMY", {40, 1, 1, 3, 1, 0, 41, 5, 5, 1, 2, 0, 40, 2, 2, 3, 9, -1, ARMY_END});
  ASSERT_EQ(army_ids(), (std::vector<int>{41, 40, 40}));
  Army *made = current_map->armies->next;
  EXPECT_EQ(made->x, 2);
  EXPECT_EQ(made->troops, 9);
  EXPECT_EQ(made->stationed, -1);
  EXPECT_EQ(made->next->moves_left, ARMY_MOVES_PER_TURN);
  EXPECT_EQ(made->next->x, 9);
}

// The strip keeps its newest 1000 messages.
TEST_F(NetPollTest, TalkForeverKeepsOnlyTheNewestMessages) {
  // 1005 lines arrive, and the strip drops the oldest ones, keeping M5 to M1004 linked both ways.
  // Browsing back to the oldest and then receiving one more line drops M5, and the shown line
  // moves to M6, the new oldest.
  net_mode = NET_MODE_CLIENT;
  for (int i = 0; i < TICKER_MESSAGE_LIMIT + 5; i++)
    receive_talk(CHANNEL_GAME, {3}, ("M" + std::to_string(i)).c_str());
  ASSERT_EQ(message_ticker->count, 1000);
  EXPECT_EQ(std::string(message_ticker->newest->text), "M" + std::to_string(TICKER_MESSAGE_LIMIT + 4));
  int counted = 0;
  TickerMessage *last = nullptr;
  for (TickerMessage *m = message_ticker->newest; m; m = m->older) {
    if (last) {
      ASSERT_EQ(m->newer, last) << "links both ways";
    }
    last = m;
    counted++;
  }
  EXPECT_EQ(counted, TICKER_MESSAGE_LIMIT);
  EXPECT_EQ(last, message_ticker->oldest);
  EXPECT_STREQ(last->text, "M5");
  // A player browsing the oldest message when it goes sees the next one.
  for (int i = 0; i < TICKER_MESSAGE_LIMIT; i++) message_ticker_older();
  ASSERT_EQ(message_ticker->shown, message_ticker->oldest);
  receive_talk(CHANNEL_GAME, {1}, "NEW");
  EXPECT_EQ(message_ticker->shown, message_ticker->oldest);
  EXPECT_STREQ(message_ticker->shown->text, "M6");
  EXPECT_EQ(message_ticker->shown->older, nullptr);
}

// ---- whatever a peer sends -------------------------------------------------

// Messages of every tag with fields of telling values, on every channel and in
// both modes: the handlers stay within their tables (the sanitizer build
// checks every access) and the lords' table keeps its shape.
TEST_F(NetPollTest, AnyMessageStaysWithinTheTables) {
  // Sends 20000 messages, each with a random tag from the list (which includes a 3-byte and a
  // 2-byte tag), up to 44 fields of mostly boundary values, a random channel and a random mode;
  // now and then the map is destroyed. After each message, lord_count and local_lord stay in 0 to
  // MAX_LORDS and every name keeps its terminator.
  const char *known[] = {"WHO ", "MAP ", "MOVE", "PONG", "WTCH", "ADED", "FITE", "FITO", "ARST",
                         "ARMY", "SLDR", "TALK", "DONE", "QUIT", "ASGN", "WHO", "\x01\x02"};
  const int32_t values[] = {0, 1, 2, 3, 4, 5, -1, 18, 19, 20, 99, 126, INT32_MIN, INT32_MAX};
  ENetPeer *peer = server_peer;
  server_peer = nullptr;  // nothing is sent: the answers would only pile up
  // A fixed seed makes the same message sequence, so a failure repeats.
  srand(7);
  for (int i = 0; i < 20000; i++) {
    net_mode = rand() % 2 ? NET_MODE_HOST : NET_MODE_CLIENT;
    if (rand() % 500 == 0 && current_map) {
      map_destroy(current_map);
      current_map = nullptr;
    }
    PacketBox *box = packetbox_new(known[rand() % 17]);
    int fields = rand() % 45;
    for (int f = 0; f < fields; f++) {
      if (rand() % 8 == 0) {
        packetbox_add_string(box, std::string(rand() % 90, 'A' + rand() % 26).c_str());
      } else {
        packetbox_add_int(box, rand() % 3 ? values[rand() % 14] : rand() - RAND_MAX / 2, 8);
      }
    }
    receive(rand() % NET_CHANNEL_COUNT, box);
    ASSERT_GE(lord_count, 0);
    ASSERT_LE(lord_count, MAX_LORDS);
    ASSERT_GE(local_lord, 0);
    ASSERT_LE(local_lord, MAX_LORDS);
    for (const Lord &l : lords) ASSERT_LT(strnlen(l.name, LORD_NAME_SIZE), size_t(LORD_NAME_SIZE));
  }
  server_peer = peer;
  // A map is made if the last destroy left none, so there is a map to draw.
  if (!current_map) current_map = map_create(LEVEL_NO_TERRAIN);
  // Drawing what arrived stays on the map too.
  BITMAP *frame = create_bitmap(320, 200);
  map_draw(current_map, frame, 8, 8);
  destroy_bitmap(frame);
}

// A record sets all five values of the first listed host army of its id;
// a later army of the same id is left alone.
TEST_F(NetPollTest, ArmyRecordSetsTheFirstArmyOfItsIdWithItsStationedMark) {
  // Both armies with id 21 start stationed. The record sets x 6, y 5, owner 3, troops 12 and
  // stationed 0 on the one nearer the head only.
  net_mode = NET_MODE_CLIENT;
  Army *later = add_army(21, 1, 1, 1);
  Army *first = add_army(21, 1, 2, 2);  // nearer the head
  first->stationed = later->stationed = FLAG_SET;
  receive(CHANNEL_GAME, "ARMY", {21, 6, 5, 3, 12, 0, ARMY_END});
  EXPECT_EQ(first->x, 6);
  EXPECT_EQ(first->y, 5);
  EXPECT_EQ(first->owner, 3);
  EXPECT_EQ(first->troops, 12);
  EXPECT_EQ(first->stationed, 0);
  EXPECT_EQ(later->x, 1);
  EXPECT_EQ(later->owner, 1);
  EXPECT_EQ(later->stationed, FLAG_SET);
}

// A turn start lists every castle: twelve of them take the whole list.
TEST_F(NetPollTest, CastleListOfTwelveSetsEveryCastle) {
  // The fixture's four castles, plus eight more at x 0 to 7 on row 10, make twelve. One "SLDR"
  // gives each of them owner 1 and 100 plus its index in troops.
  net_mode = NET_MODE_CLIENT;
  std::vector<Castle *> castles;
  for (Castle *c = current_map->castles; c; c = c->next) castles.push_back(c);
  for (int x = 0; castles.size() < 12; x++) castles.push_back(add_castle(0, x, 10, 0, 0));
  std::vector<int32_t> ints;
  for (size_t i = 0; i < castles.size(); i++) {
    for (int32_t v : {1, castles[i]->x, castles[i]->y, static_cast<int32_t>(100 + i), 5}) ints.push_back(v);
  }
  ints.push_back(SLDR_END);
  receive(CHANNEL_GAME, "SLDR", ints);
  for (size_t i = 0; i < castles.size(); i++) {
    EXPECT_EQ(castles[i]->owner, 1) << i;
    EXPECT_EQ(castles[i]->troops, static_cast<int32_t>(100 + i)) << i;
  }
}

// A local game's poll only pauses, even with a connection still open from
// the network game before it and a message waiting on it.
TEST_F(NetPollTest, LocalGamePollLeavesAnOpenConnectionAlone) {
  // The roster is waiting at the socket after the usleep. In local mode net_poll still only rests
  // 10 ms and returns 0, and lord_count and local_lord keep the fixture's 3 and 2.
  net_mode = NET_MODE_LOCAL;
  PacketBox *roster = test_box("WHO ", {3, 4});
  for (const char *name : {"A", "B", "C", "D"}) packetbox_add_string(roster, name);
  test_net_send(CHANNEL_SERVER, roster);
  usleep(50000);  // the datagram is here, waiting to be serviced
  test_rest_reset();
  EXPECT_EQ(net_poll(), 0);
  EXPECT_EQ(test_rest_total_ms(), 10);
  EXPECT_EQ(lord_count, 3);
  EXPECT_EQ(local_lord, 2);
}
