#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/net_poll.h"
#include "net/net_sync.h"
#include "net_loopback.h"
#include "shell/game_state.h"
#include "shell/packetbox.h"
#include "test_support.h"
#include "world/army.h"
#include "world/map.h"

// The host's map: lord 2's castle at (2, 2) with 30 troops, lord 3's at
// (4, 4), a neutral one at (6, 6), lord 2's empty castle at (8, 8), a
// standing army of lord 2 on (10, 10) with 12 troops, one of lord 3 on
// (12, 12), and a marching army of lord 2 on (14, 14).
class ApplyAssignmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net_mode = NET_MODE_HOST;
    lord_count = 3;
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

TEST_F(ApplyAssignmentTest, ZeroTroopsMakeAnEmptyArmyAndLeaveTheSource) {
  order(2, {2, 2, 5, 5, 0});
  EXPECT_EQ(current_map->armies->troops, 0);
  EXPECT_EQ(own_castle->troops, 30);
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
  // The lord's castle at (0, 0): destination and count missing.
  Castle *corner = castle(2, 0, 0, 9);
  order(2, {0, 0});
  ASSERT_EQ(current_map->armies->x, 0);
  EXPECT_EQ(current_map->armies->dest_x, 0);
  EXPECT_EQ(current_map->armies->troops, 0);
  EXPECT_EQ(corner->troops, 9);
}

TEST_F(ApplyAssignmentTest, NoMapOrNoBoxChangesNothing) {
  apply_assignment(2, nullptr);
  Map *map = current_map;
  current_map = nullptr;
  order(2, {2, 2, 0, 0, 5});
  current_map = map;
  EXPECT_EQ(own_castle->troops, 30);
}

// Every order makes an army, even one of no troops: a lord sending such
// orders for ever must not grow the host's list for ever.
TEST_F(ApplyAssignmentTest, OrdersStopOnceTheHostHoldsTenThousandArmies) {
  while (army_count() < 10000) order(2, {2, 2, 5, 5, 0});
  int troops = total_troops();
  Army *head = current_map->armies;
  order(2, {2, 2, 5, 5, 10});
  order(2, {10, 10, 5, 5, 12});
  EXPECT_EQ(army_count(), 10000);
  EXPECT_EQ(current_map->armies, head);
  EXPECT_EQ(own_castle->troops, 30);
  EXPECT_EQ(own_army->troops, 12);
  EXPECT_EQ(total_troops(), troops);
}
