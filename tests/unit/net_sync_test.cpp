#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <enet/enet.h>

#include "lobby/war_room.h"
#include "net/net_poll.h"
#include "net/net_send.h"
#include "net/net_sync.h"
#include "net_loopback.h"
#include "shell/game_state.h"
#include "shell/packetbox.h"
#include "test_support.h"
#include "world/army.h"
#include "world/map.h"

// The host's clock of the late orders' grace, as the tests set it.
static uint32_t test_clock_ms = 0;
static uint32_t test_clock() { return test_clock_ms; }

// The host's map: lord 2's castle at (2, 2) with 30 troops, lord 3's at
// (4, 4), a neutral one at (6, 6), lord 2's empty castle at (8, 8), a
// standing army of lord 2 on (10, 10) with 12 troops, one of lord 3 on
// (12, 12), and a marching army of lord 2 on (14, 14). The turn's orders
// are open, as after "MOVE".
class ApplyAssignmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net_mode = NET_MODE_HOST;
    lord_count = 3;
    for (Lord &l : lords) l.done = l.quit = FLAG_CLEAR;
    test_clock_ms = 1000;
    host_orders_clock = test_clock;
    host_orders_reset();
    host_orders_open();
    current_map = map_create(LEVEL_NO_TERRAIN);
    own_castle = castle(2, 2, 2, 30);
    castle(3, 4, 4, 30);
    castle(0, 6, 6, 30);
    castle(2, 8, 8, 0);
    host_castle = castle(1, 0, 18, 30);
    own_army = army(2, 10, 10, 12, FLAG_SET);
    army(3, 12, 12, 12, FLAG_SET);
    army(2, 14, 14, 12, FLAG_CLEAR);
  }
  void TearDown() override {
    map_destroy(current_map);
    current_map = nullptr;
    net_mode = NET_MODE_LOCAL;
    lord_count = 0;
    host_orders_reset();
  }

  Castle *castle(int owner, int x, int y, int troops) {
    Castle *c = castle_new(&current_map->castles);
    c->owner = owner;
    c->x = x;
    c->y = y;
    c->troops = troops;
    c->levy = 5;
    current_map->cells[y][x].castle = c;
    current_map->cells[y][x].terrain = TERRAIN_CASTLE;
    return c;
  }
  Army *army(int owner, int x, int y, int troops, int stationed) {
    Army *a = army_new(&current_map->armies);
    a->owner = owner;
    a->x = x;
    a->y = y;
    a->troops = troops;
    a->stationed = stationed;
    return a;
  }

  void order(int lord, const std::vector<int32_t> &fields) {
    PacketBox *box = test_box_received(test_box("ASGN", fields));
    apply_assignment(lord, box);
    packetbox_free(box);
  }

  int army_count() {
    int n = 0;
    for (Army *a = current_map->armies; a; a = a->next) n++;
    return n;
  }
  int total_troops() {
    int n = 0;
    for (Army *a = current_map->armies; a; a = a->next) n += a->troops;
    for (Castle *c = current_map->castles; c; c = c->next) n += c->troops;
    return n;
  }

  Castle *own_castle = nullptr;
  Castle *host_castle = nullptr;
  Army *own_army = nullptr;
};

TEST_F(ApplyAssignmentTest, OrderFromOwnCastleMakesAMarchingArmy) {
  Army *before = current_map->armies;
  order(2, {2, 2, 17, 3, 10});
  Army *a = current_map->armies;
  ASSERT_NE(a, before);
  EXPECT_GT(a->id, 0);
  EXPECT_EQ(a->x, 2);
  EXPECT_EQ(a->y, 2);
  EXPECT_EQ(a->dest_x, 17);
  EXPECT_EQ(a->dest_y, 3);
  EXPECT_EQ(a->owner, 2);
  EXPECT_EQ(a->troops, 10);
  EXPECT_EQ(a->stationed, 0);
  EXPECT_EQ(a->moves_left, ARMY_MOVES_PER_TURN);
  EXPECT_EQ(own_castle->troops, 20);
}

TEST_F(ApplyAssignmentTest, CountIsCutToWhatTheSourceHolds) {
  order(2, {2, 2, 0, 0, 50});
  EXPECT_EQ(current_map->armies->troops, 30);
  EXPECT_EQ(own_castle->troops, 0);
  EXPECT_EQ(own_castle, current_map->cells[2][2].castle);  // the castle stays
  // An empty castle gives nothing more.
  int armies = army_count();
  order(2, {2, 2, 0, 0, 5});
  EXPECT_EQ(army_count(), armies);
}

TEST_F(ApplyAssignmentTest, AllOfAStandingArmyRemovesIt) {
  order(2, {10, 10, 0, 0, 5});
  EXPECT_EQ(own_army->troops, 7);
  order(2, {10, 10, 1, 1, 7});
  EXPECT_EQ(army_find_stationed(current_map->armies, 10, 10), nullptr);
  EXPECT_EQ(current_map->armies->troops, 7);
  EXPECT_EQ(current_map->armies->x, 10);
}

// An army of no troops would still fight, strike and scout: none is made.
TEST_F(ApplyAssignmentTest, OrdersOfNoTroopsMakeNoArmyAndOneTroopDoes) {
  Army *empty = army(2, 16, 2, 0, FLAG_SET);  // nothing left to take
  struct Case {
    const char *what;
    std::vector<int32_t> fields;
    int made;  // troops of the new army, 0: none made
  };
  const Case cases[] = {
      {"0 from a castle", {2, 2, 5, 5, 0}, 0},
      {"0 from a standing army", {10, 10, 5, 5, 0}, 0},
      {"5 from an army of 0", {16, 2, 5, 5, 5}, 0},
      {"1 from a castle", {2, 2, 5, 5, 1}, 1},
      {"1 from a standing army", {10, 10, 5, 5, 1}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int armies = army_count();
    int troops = total_troops();
    order(2, c.fields);
    EXPECT_EQ(army_count(), armies + (c.made ? 1 : 0));
    EXPECT_EQ(total_troops(), troops);
    if (c.made) {
      EXPECT_EQ(current_map->armies->troops, c.made);
      EXPECT_EQ(current_map->armies->x, c.fields[0]);
    }
  }
  EXPECT_EQ(own_castle->troops, 29);
  EXPECT_EQ(own_army->troops, 11);
  EXPECT_EQ(empty->troops, 0);
}

// What a peer may send but must not get: every one leaves the map as it was.
TEST_F(ApplyAssignmentTest, OrdersThatAreNotTheLordsToGiveAreIgnored) {
  struct Case {
    const char *what;
    int lord;
    std::vector<int32_t> fields;
  };
  const Case cases[] = {
      {"another lord's castle", 2, {4, 4, 0, 0, 5}},
      {"a neutral castle", 2, {6, 6, 0, 0, 5}},
      {"an empty castle", 2, {8, 8, 0, 0, 5}},
      {"another lord's army", 2, {12, 12, 0, 0, 5}},
      {"a marching army", 2, {14, 14, 0, 0, 5}},
      {"an empty cell", 2, {1, 1, 0, 0, 5}},
      {"a source off the map", 2, {-1, 2, 0, 0, 5}},
      {"a source past the edge", 2, {19, 2, 0, 0, 5}},
      {"a far cell", 2, {2, 1 << 30, 0, 0, 5}},
      {"a destination off the map", 2, {2, 2, 19, 0, 5}},
      {"a negative destination", 2, {2, 2, 0, -1, 5}},
      {"a negative count", 2, {2, 2, 0, 0, -100}},
      {"the lowest count", 2, {10, 10, 0, 0, INT32_MIN}},
      {"the host's lord", 1, {2, 2, 0, 0, 5}},
      {"the host's lord from its own castle", 1, {0, 18, 0, 0, 5}},
      {"a lord above the count", 4, {2, 2, 0, 0, 5}},
      {"the neutral lord", 0, {6, 6, 0, 0, 5}},
      {"a missing source row reads 0", 2, {2}},
      {"no fields at all", 2, {}},
  };
  for (const Case &c : cases) {
    int armies = army_count();
    int troops = total_troops();
    Army *head = current_map->armies;
    order(c.lord, c.fields);
    EXPECT_EQ(army_count(), armies) << c.what;
    EXPECT_EQ(total_troops(), troops) << c.what;
    EXPECT_EQ(current_map->armies, head) << c.what;
    EXPECT_EQ(own_castle->troops, 30) << c.what;
    EXPECT_EQ(host_castle->troops, 30) << c.what;
  }
}

// On the host, lord n's messages come on channel n: every joined lord's
// channel, 2 to 4, carries its orders; a channel past the game's lords or
// past the table carries none.
TEST_F(ApplyAssignmentTest, OrdersComeOnTheChannelOfTheirLord) {
  Castle *fourth = castle(4, 16, 16, 30);
  Castle *third = current_map->cells[4][4].castle;
  struct Case {
    int lords, channel;
    Castle *source;
    int left;  // in the source afterwards
  };
  const Case cases[] = {
      {4, 2, own_castle, 25}, {4, 3, third, 25}, {4, 4, fourth, 25},
      {3, 4, fourth, 30},     {4, 5, fourth, 30}, {4, 1, own_castle, 30},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.lords << " lords, channel " << c.channel);
    for (Castle *k : {own_castle, third, fourth}) k->troops = 30;
    lord_count = c.lords;
    PacketBox *box = test_box_received(test_box("ASGN", {c.source->x, c.source->y, 0, 0, 5}));
    net_dispatch(c.channel, box);
    packetbox_free(box);
    EXPECT_EQ(c.source->troops, c.left);
  }
}

// A joined machine counts a castle list's records by its integers only: text
// fields in a host's message add no record (a record read past the end would
// be all zeros, a neutral empty castle at (0, 0)).
TEST_F(ApplyAssignmentTest, CastleListCountsOnlyItsIntegers) {
  net_mode = NET_MODE_CLIENT;
  Castle *corner = castle(2, 0, 0, 7);
  Castle *far = castle(3, 5, 5, 9);
  PacketBox *box = packetbox_new("SLDR");
  packetbox_add_int(box, 4, 2);  // lord 4 now holds (5, 5) with 11 troops, levy 6
  packetbox_add_int(box, 5, 8);
  packetbox_add_string(box, "ODD");
  packetbox_add_int(box, 5, 8);
  packetbox_add_int(box, 11, 32);
  packetbox_add_string(box, "TEXT");
  packetbox_add_int(box, 6, 8);
  packetbox_add_string(box, "FIELDS");
  PacketBox *received = test_box_received(box);
  net_dispatch(CHANNEL_GAME, received);
  packetbox_free(received);
  EXPECT_EQ(far->owner, 4);
  EXPECT_EQ(far->troops, 11);
  EXPECT_EQ(far->levy, 6);
  EXPECT_EQ(corner->owner, 2);
  EXPECT_EQ(corner->troops, 7);
  EXPECT_EQ(corner->levy, 5);
}

TEST_F(ApplyAssignmentTest, MissingFieldsReadAsZero) {
  // The lord's castle at (0, 0): the count missing reads 0, which makes no army.
  Castle *corner = castle(2, 0, 0, 9);
  int armies = army_count();
  order(2, {0, 0, 0, 0});
  EXPECT_EQ(army_count(), armies);
  EXPECT_EQ(corner->troops, 9);
  // Destination missing: (0, 0).
  order(2, {0, 0, 0, 0, 4});
  order(2, {0, 0});
  ASSERT_EQ(army_count(), armies + 1);
  EXPECT_EQ(current_map->armies->x, 0);
  EXPECT_EQ(current_map->armies->dest_x, 0);
  EXPECT_EQ(current_map->armies->dest_y, 0);
  EXPECT_EQ(current_map->armies->troops, 4);
  EXPECT_EQ(corner->troops, 5);
}

TEST_F(ApplyAssignmentTest, NoMapOrNoBoxChangesNothing) {
  apply_assignment(2, nullptr);
  Map *map = current_map;
  current_map = nullptr;
  order(2, {2, 2, 0, 0, 5});
  current_map = map;
  EXPECT_EQ(own_castle->troops, 30);
}

// The host's list stops at 2000 armies: the largest "ARMY" list a turn
// start sends then still fits one packet.
TEST_F(ApplyAssignmentTest, OrdersStopOnceTheMapHoldsTwoThousandArmies) {
  while (army_count() < 1999) army(3, 12, 12, 1, FLAG_SET);
  order(2, {2, 2, 5, 5, 3});
  ASSERT_EQ(army_count(), 2000);
  EXPECT_EQ(current_map->armies->troops, 3);
  int troops = total_troops();
  Army *head = current_map->armies;
  order(2, {2, 2, 5, 5, 10});
  order(2, {10, 10, 5, 5, 12});
  EXPECT_EQ(army_count(), 2000);
  EXPECT_EQ(current_map->armies, head);
  EXPECT_EQ(own_castle->troops, 27);
  EXPECT_EQ(own_army->troops, 12);
  EXPECT_EQ(total_troops(), troops);
}

// 100 orders a lord a turn: each lord's own count, started again by "MOVE".
TEST_F(ApplyAssignmentTest, ALordsHundredAndFirstOrderOfATurnMakesNoArmy) {
  own_castle->troops = 1000;
  Castle *third = current_map->cells[4][4].castle;
  for (int i = 0; i < 100; i++) order(2, {2, 2, 5, 5, 1});
  EXPECT_EQ(own_castle->troops, 900);
  int armies = army_count();
  order(2, {2, 2, 5, 5, 1});
  order(2, {10, 10, 5, 5, 1});
  EXPECT_EQ(army_count(), armies);
  EXPECT_EQ(own_castle->troops, 900);
  EXPECT_EQ(own_army->troops, 12);
  order(3, {4, 4, 5, 5, 1});  // another lord's count is its own
  EXPECT_EQ(third->troops, 29);
  send_move();  // the next turn
  order(2, {2, 2, 5, 5, 1});
  EXPECT_EQ(own_castle->troops, 899);
  EXPECT_EQ(army_count(), armies + 2);
}

// A lord's orders end with its "DONE" (or its quit) for the rest of the turn.
TEST_F(ApplyAssignmentTest, NoOrderIsTakenFromALordThatIsDoneOrOut) {
  Castle *third = current_map->cells[4][4].castle;
  order(2, {2, 2, 5, 5, 1});
  ASSERT_EQ(own_castle->troops, 29);
  PacketBox *done = test_box_received(test_box("DONE", {}));
  net_dispatch(2, done);
  packetbox_free(done);
  ASSERT_EQ(lords[2].done, FLAG_SET);
  PacketBox *quit = test_box_received(test_box("QUIT", {}));
  net_dispatch(3, quit);
  packetbox_free(quit);
  int armies = army_count();
  order(2, {2, 2, 5, 5, 1});
  order(2, {10, 10, 5, 5, 12});
  order(3, {4, 4, 5, 5, 1});
  EXPECT_EQ(army_count(), armies);
  EXPECT_EQ(own_castle->troops, 29);
  EXPECT_EQ(own_army->troops, 12);
  EXPECT_EQ(third->troops, 30);
  send_move();  // lord 2 gives orders again; lord 3 has left the game
  order(2, {2, 2, 5, 5, 1});
  order(3, {4, 4, 5, 5, 1});
  EXPECT_EQ(own_castle->troops, 28);
  EXPECT_EQ(third->troops, 30);
}

// After the turn's first "WTCH" late orders count for 2000 ms, then none
// until the next "MOVE"; a game takes none before its first "MOVE".
TEST_F(ApplyAssignmentTest, LateOrdersCountForTwoSecondsAfterTheMarchBegins) {
  struct Step {
    const char *what;
    uint32_t at_ms;  // after the first "WTCH" at 5000
    const char *send;  // a message the host sends first, or ""
    bool taken;
  };
  const Step steps[] = {
      {"before the march", 0, "", true},
      {"at once", 0, "WTCH", true},
      {"a battle's WTCH starts no grace", 1000, "WTCH", true},
      {"at 1900 ms", 1900, "", true},
      {"at 1999 ms", 1999, "", true},
      {"at 2000 ms", 2000, "", false},
      {"at 2100 ms", 2100, "", false},
      {"a later WTCH opens nothing", 2200, "WTCH", false},
      {"the next turn", 9000, "MOVE", true},
      {"its march", 10000, "WTCH", true},
      {"its end", 12000, "", false},
  };
  host_orders_reset();
  test_clock_ms = 500;  // the clock may start near 0 with the game
  order(2, {2, 2, 5, 5, 1});
  EXPECT_EQ(own_castle->troops, 30) << "no order before the game's first MOVE";
  test_clock_ms = 5000;
  send_move();
  int troops = 30;
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    test_clock_ms = 5000 + s.at_ms;
    if (std::string(s.send) == "WTCH") send_watch();
    if (std::string(s.send) == "MOVE") send_move();
    order(2, {2, 2, 5, 5, 1});
    if (s.taken) troops--;
    EXPECT_EQ(own_castle->troops, troops);
  }
}

// The clock may wrap while the grace runs.
TEST_F(ApplyAssignmentTest, TheGraceHoldsAcrossTheClocksWrap) {
  test_clock_ms = 0xFFFFFC00u;  // 1024 ms before the wrap
  send_watch();
  test_clock_ms = 500;
  order(2, {2, 2, 5, 5, 1});
  EXPECT_EQ(own_castle->troops, 29);
  test_clock_ms = 1000;
  order(2, {2, 2, 5, 5, 1});
  EXPECT_EQ(own_castle->troops, 29);
}

// While a battle is fought on a cell, no order takes troops from there.
TEST_F(ApplyAssignmentTest, OrdersLeaveTheCellOfABattleAlone) {
  Castle *same_column = castle(2, 2, 16, 30);
  Castle *same_row = castle(2, 16, 2, 30);
  host_orders_battle(2, 2);
  order(2, {2, 2, 5, 5, 10});
  EXPECT_EQ(own_castle->troops, 30);
  order(2, {2, 16, 5, 5, 1});
  order(2, {16, 2, 5, 5, 1});
  EXPECT_EQ(same_column->troops, 29);
  EXPECT_EQ(same_row->troops, 29);
  order(2, {10, 10, 5, 5, 2});  // elsewhere
  EXPECT_EQ(own_army->troops, 10);
  host_orders_battle(10, 10);  // the next battle
  order(2, {10, 10, 5, 5, 10});
  EXPECT_EQ(own_army->troops, 10);
  order(2, {2, 2, 5, 5, 10});
  EXPECT_EQ(own_castle->troops, 20);
  host_orders_battle_over();
  order(2, {10, 10, 5, 5, 10});  // all that is left: the standing army goes
  EXPECT_EQ(army_find_stationed(current_map->armies, 10, 10), nullptr);
  EXPECT_EQ(current_map->armies->troops, 10);
}

// A battle off the diagonal guards its own cell (x, y), not the mirrored (y, x).
TEST_F(ApplyAssignmentTest, ABattleGuardsItsOwnCellNotItsMirror) {
  Castle *battle_cell = castle(2, 2, 16, 30);
  Castle *mirror = castle(2, 16, 2, 30);
  host_orders_battle(2, 16);
  order(2, {2, 16, 5, 5, 1});
  order(2, {16, 2, 5, 5, 1});
  EXPECT_EQ(battle_cell->troops, 30);
  EXPECT_EQ(mirror->troops, 29);
}

// The largest army list a game can reach, built by the real send_armies on
// the host, fits the relay's 65536-byte game messages and a joined machine's
// 65536-byte packets, and the joined machine reads back every army.
TEST_F(ApplyAssignmentTest, TheLargestArmyListReachesAJoinedMachineWhole) {
  ASSERT_TRUE(test_net_open());
  lord_count = 2;
  own_castle->troops = 1000;
  while (army_count() < 1990) army(3, 12, 12, 1, FLAG_SET);
  for (int i = 0; i < 20; i++) order(2, {2, 2, 5, 5, 1});  // the cap stops the last ten
  ASSERT_EQ(army_count(), 2000);
  std::vector<int32_t> ids;
  for (Army *a = current_map->armies; a; a = a->next) ids.push_back(a->id);
  send_armies();
  // Both ends serviced: the game's connection needs the relay's
  // acknowledgements to send the whole list.
  std::vector<TestNetMessage> sent;
  for (int i = 0; i < 500 && sent.size() < 2; i++) {
    net_poll();
    for (const TestNetMessage &m : test_net_collect(0, 0)) sent.push_back(m);
  }
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].tag, "ARST");
  ASSERT_EQ(sent[1].tag, "ARMY");
  EXPECT_EQ(sent[1].length, 10 + 30 * 2000);
  EXPECT_LE(sent[1].length, 65536) << "above the relay's game message limit";

  // The joined machine: its connection takes packets of up to 65536 bytes.
  net_mode = NET_MODE_CLIENT;
  local_lord = 2;
  net_host->maximumPacketSize = WAR_ROOM_MAX_PACKET_SIZE;
  ASSERT_EQ(WAR_ROOM_MAX_PACKET_SIZE, 65536);
  army_list_free(&current_map->armies);
  // The list as the relay passes it on: the same fields, the same bytes.
  PacketBox *box = packetbox_new("ARMY");
  for (int32_t v : sent[1].ints) packetbox_add_int(box, v, 8);
  std::vector<uint8_t> bytes = test_box_bytes(box);
  ASSERT_EQ(static_cast<int>(bytes.size()), sent[1].length);
  test_net_send(CHANNEL_GAME, test_box("ARST", {}));
  test_net_send_bytes(CHANNEL_GAME, bytes);
  for (int i = 0; i < 500 && army_count() < 2000; i++) {
    net_poll();
    test_net_collect(0, 0);
  }
  ASSERT_EQ(army_count(), 2000);
  std::vector<int32_t> got;
  for (Army *a = current_map->armies; a; a = a->next) got.push_back(a->id);
  std::vector<int32_t> reversed(ids.rbegin(), ids.rend());
  EXPECT_EQ(got, reversed);
  test_net_close();
}
