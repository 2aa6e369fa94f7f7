// The resolution of a local turn: marches, battles on the way, and the end
// of the turn with its joins, merges and levy. The HIT SPACE screens are
// driven by scripted keys and the waits by the virtual clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "net/net_poll.h"
#include "net/net_send.h"
#include "net/net_sync.h"
#include "scripted_rand.h"
#include "shell/game_state.h"
#include "shell/packetbox.h"
#include "shell/screen_updater.h"
#include "test_support.h"
#include "net_loopback.h"
#include "test_world.h"
#include "world/resolve.h"

namespace {

class ResolveTest : public testing::Test {
 protected:
  SAMPLE *move = nullptr;
  SAMPLE *ahahaa = nullptr;

  void SetUp() override {
    test_allegro_start();
    test_keys_clear();
    test_samples_reset();
    test_rest_reset();
    net_mode = NET_MODE_LOCAL;
    connection_lost = 0;
    current_map = map_create(LEVEL_NO_TERRAIN);
    snprintf(lords[0].name, sizeof lords[0].name, "GORVE");
    snprintf(lords[1].name, sizeof lords[1].name, "ANNA");
    snprintf(lords[2].name, sizeof lords[2].name, "BRAM");
    move = create_sample(8, 0, 11025, 16);
    ahahaa = create_sample(8, 0, 11025, 16);
    sound_move = move;
    sound_ahahaa = ahahaa;
    tick_counter.store(0);
  }
  void TearDown() override {
    test_rest_on_call(nullptr);
    test_keys_on_read(nullptr);
    scripted_rand::stop();
    map_destroy(current_map);
    current_map = nullptr;
    sound_move = nullptr;
    sound_ahahaa = nullptr;
    destroy_sample(move);
    destroy_sample(ahahaa);
  }
  Castle *put_castle(int x, int y, int owner, int troops, int levy) {
    return test_put_castle(current_map, x, y, owner, troops, levy);
  }
  Army *put_army(int x, int y, int owner, int troops, int dest_x, int dest_y, int stationed) {
    return test_put_army(current_map, x, y, owner, troops, stationed, dest_x, dest_y);
  }
  Army *standing(int x, int y, int owner, int troops) {
    return put_army(x, y, owner, troops, x, y, -1);
  }
  std::vector<Army *> armies() {
    std::vector<Army *> v;
    for (Army *a = current_map->armies; a; a = a->next) v.push_back(a);
    return v;
  }
  int plays_of(const SAMPLE *s) {
    int n = 0;
    for (const TestSamplePlay &p : test_samples_played()) n += p.sample == s;
    return n;
  }
};

TEST_F(ResolveTest, StandingArmiesJoinCastlesWhoeverOwnsThem) {
  Castle *own = put_castle(2, 2, 1, 10, 0);
  Castle *foreign = put_castle(4, 4, 2, 10, 0);
  standing(2, 2, 1, 5);
  standing(2, 2, 1, 6);
  standing(4, 4, 1, 7);  // an army on another lord's castle joins it all the same
  Army *marching = put_army(4, 4, 1, 100, 9, 9, 0);
  resolve_standing_armies(current_map);
  EXPECT_EQ(own->troops, 21);
  EXPECT_EQ(foreign->troops, 17);
  ASSERT_EQ(armies(), std::vector<Army *>{marching});  // still marching: kept
}

TEST_F(ResolveTest, StandingArmiesOfACellMergeIntoTheNewest) {
  Army *oldest = standing(5, 5, 2, 1);
  Army *other_cell = standing(6, 5, 1, 2);
  Army *marching = put_army(5, 5, 1, 4, 9, 9, 0);
  Army *middle = standing(5, 5, 1, 8);  // owners are not compared
  Army *newest = standing(5, 5, 2, 16);
  resolve_standing_armies(current_map);
  EXPECT_EQ(armies(), (std::vector<Army *>{newest, marching, other_cell}));
  EXPECT_EQ(newest->troops, 25);
  EXPECT_EQ(marching->troops, 4);
  EXPECT_EQ(other_cell->troops, 2);
  (void)oldest;
  (void)middle;
}

TEST_F(ResolveTest, LevyGrowsEveryCastle) {
  Castle *a = put_castle(1, 1, 0, 12, 1);
  Castle *b = put_castle(3, 3, 1, 0, 11);
  resolve_levy(current_map);
  EXPECT_EQ(a->troops, 13);
  EXPECT_EQ(b->troops, 11);
}

TEST_F(ResolveTest, NoArmyAtAllIsOneEmptyPassAndTheLevy) {
  Castle *c = put_castle(1, 1, 1, 20, 9);
  test_keys_push_scancode(KEY_SPACE);
  resolve_turn();
  EXPECT_EQ(test_keys_pending(), 0);
  EXPECT_EQ(test_keys_starved(), 0);
  EXPECT_EQ(c->troops, 29);
  ASSERT_EQ(test_samples_played().size(), 1u);
  EXPECT_EQ(test_samples_played()[0].sample, move);
  EXPECT_EQ(test_samples_played()[0].vol, 255);
  EXPECT_EQ(test_samples_played()[0].pan, 128);
  EXPECT_EQ(test_samples_played()[0].freq, 1000);
  EXPECT_EQ(test_samples_played()[0].loop, 1);
  EXPECT_EQ(test_samples_stopped(move), 1);
  EXPECT_EQ(test_rest_total_ms(), 0);
}

TEST_F(ResolveTest, AnArmyThatCannotArriveStandsWhereItIs) {
  current_map->cells[7][7].terrain = TERRAIN_ROCKS;
  Army *a = put_army(5, 5, 1, 9, 7, 7, 0);
  test_keys_push_scancode(KEY_SPACE);
  resolve_turn();
  ASSERT_EQ(armies(), std::vector<Army *>{a});
  EXPECT_EQ(a->x, 5);
  EXPECT_EQ(a->y, 5);
  EXPECT_EQ(a->stationed, -1);
  EXPECT_LE(a->moves_left, 0);
  // One pass: one wait of 20 ticks.
  EXPECT_GE(test_rest_total_ms(), 320);
  EXPECT_LE(test_rest_total_ms(), 350);
}

// A whole turn: lord 1 takes an empty neutral castle and joins it, lord 2's
// army ordered onto its own cell stands and merges with an older standing
// army there, and a long march of lord 2 uses its five moves.
TEST_F(ResolveTest, WholeLocalTurn) {
  Castle *home = put_castle(0, 0, 1, 50, 10);
  Castle *neutral = put_castle(3, 0, 0, 0, 2);
  Army *older = standing(10, 10, 2, 7);
  Army *long_march = put_army(15, 15, 2, 30, 15, 0, 0);
  Army *own_cell = put_army(10, 10, 2, 5, 10, 10, 0);
  Army *taker = put_army(1, 0, 1, 20, 3, 0, 0);
  scripted_rand::script({0});  // one round: the castle holds nobody
  for (int i = 0; i < 3; i++) test_keys_push_scancode(KEY_SPACE);
  resolve_turn();
  EXPECT_EQ(test_keys_pending(), 0);
  EXPECT_EQ(test_keys_starved(), 0);
  EXPECT_EQ(scripted_rand::made, 1);
  EXPECT_EQ(neutral->owner, 1);
  EXPECT_EQ(neutral->troops, 20 + 2);  // the taker joined it, then the levy
  EXPECT_EQ(home->troops, 60);
  EXPECT_EQ(armies(), (std::vector<Army *>{own_cell, long_march}));
  EXPECT_EQ(own_cell->troops, 12);
  EXPECT_EQ(own_cell->stationed, -1);
  EXPECT_EQ(long_march->x, 15);
  EXPECT_EQ(long_march->y, 10);
  EXPECT_EQ(long_march->stationed, 0);
  EXPECT_EQ(long_march->moves_left, 0);
  EXPECT_EQ(plays_of(move), 1);
  EXPECT_EQ(plays_of(ahahaa), 1);
  EXPECT_EQ(test_samples_stopped(move), 1);
  EXPECT_EQ(test_read_text(screen, 8, 0, 16, 15), "MOVING ARMIES...");
  // Five passes of four armies at 20 ticks, and one battle round of 30.
  long ms = test_rest_total_ms();
  EXPECT_GE(ms, (20 * 20 + 30) * 1000 / 60 - 50);
  EXPECT_LE(ms, (20 * 20 + 30) * 1000 / 60 + 250);
  (void)older;
  (void)taker;
}

// The battle removes a defender that comes later in the list: the pass
// passes over it without a wait.
TEST_F(ResolveTest, DefenderRemovedByABattleIsNotVisited) {
  standing(5, 4, 2, 1);
  Army *attacker = put_army(4, 4, 1, 50, 5, 4, 0);
  scripted_rand::script({0});  // blow 1: the defender is gone
  for (int i = 0; i < 3; i++) test_keys_push_scancode(KEY_SPACE);
  resolve_turn();
  EXPECT_EQ(armies(), std::vector<Army *>{attacker});
  EXPECT_EQ(attacker->x, 5);
  EXPECT_EQ(attacker->troops, 50);
  // Two passes of one wait each and one round.
  long ms = test_rest_total_ms();
  EXPECT_GE(ms, (2 * 20 + 30) * 1000 / 60 - 30);
  EXPECT_LE(ms, (2 * 20 + 30) * 1000 / 60 + 60);
}

TEST_F(ResolveTest, BeatenAttackerLeavesTheListAndTheMarchGoesOn) {
  Army *walker = put_army(0, 18, 2, 3, 1, 18, 0);
  Army *defender = standing(5, 4, 2, 100);
  Army *attacker = put_army(4, 4, 1, 1, 5, 4, 0);
  scripted_rand::script({0,    // blow 1: D 99
                         9});  // k 10 of 1-29: counter 10: the attacker falls
  for (int i = 0; i < 3; i++) test_keys_push_scancode(KEY_SPACE);
  resolve_turn();
  EXPECT_EQ(scripted_rand::made, 2);
  std::vector<Army *> left = armies();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0], defender);
  EXPECT_EQ(defender->troops, 99);
  EXPECT_EQ(left[1], walker);
  EXPECT_EQ(walker->x, 1);
  EXPECT_EQ(walker->stationed, -1);
  (void)attacker;
}

// Each local pump is one tick here: a march step waits until 20 ticks have
// been counted and a battle round until 30 have. The pumps counted at each
// HIT SPACE key: before the march, before the outcome, after the rounds.
TEST_F(ResolveTest, MarchStepsWaitTwentyTicksAndRoundsThirty) {
  struct Case {
    const char *what;
    int attacker, defender;
    std::vector<int> draws;
    std::vector<long> pumps_at_keys;
    long pumps;
  };
  const Case cases[] = {
      {"one round", 50, 1, {0}, {0, 20, 50}, 70},
      // k 1: D 2, counter 1: A 49; then k 9, blow 9: D 0.
      {"two rounds", 50, 3, {0, 0, 8}, {0, 20, 80}, 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    map_destroy(current_map);
    current_map = map_create(LEVEL_NO_TERRAIN);
    standing(5, 4, 2, c.defender);
    put_army(4, 4, 1, c.attacker, 5, 4, 0);
    scripted_rand::script(c.draws);
    tick_counter.store(0);
    test_rest_reset();
    test_rest_on_call([](unsigned int) { tick_counter.fetch_add(1); });
    std::vector<long> at_keys;
    test_keys_on_read([&] { at_keys.push_back(test_rest_calls()); });
    for (int i = 0; i < 3; i++) test_keys_push_scancode(KEY_SPACE);
    resolve_turn();
    test_keys_on_read(nullptr);
    test_rest_on_call(nullptr);
    EXPECT_EQ(at_keys, c.pumps_at_keys);
    EXPECT_EQ(test_rest_calls(), c.pumps);  // the second pass: one more march wait
    EXPECT_EQ(scripted_rand::left(), 0);
    EXPECT_EQ(test_keys_pending(), 0);
  }
}

// An attacker that wins with a single troop left stands on the cell.
TEST_F(ResolveTest, AttackerLeftWithOneTroopStands) {
  standing(5, 4, 2, 1);
  Army *attacker = put_army(4, 4, 1, 1, 5, 4, 0);
  scripted_rand::script({0});  // k 1, blow 1 (1.1 on grass): the defender is gone
  for (int i = 0; i < 3; i++) test_keys_push_scancode(KEY_SPACE);
  resolve_turn();
  ASSERT_EQ(armies(), std::vector<Army *>{attacker});
  EXPECT_EQ(attacker->troops, 1);
  EXPECT_EQ(attacker->x, 5);
  EXPECT_EQ(attacker->stationed, -1);
}

// The host shows the waiting screen, one pump a frame, until no lord is
// pending (here the last one is done during the fifth pump); a host with no
// lord pending goes straight to its HIT SPACE screen.
TEST_F(ResolveTest, HostWaitsUntilNoLordIsPending) {
  struct Case {
    int pending;
    long pumps_before_key;
  };
  const Case cases[] = {{1, 5}, {3, 5}, {0, 0}, {-1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pending);
    net_mode = NET_MODE_HOST;
    lords_pending = c.pending;
    test_rest_reset();
    test_rest_on_call([](unsigned int) {
      if (test_rest_calls() == 5) lords_pending = 0;
    });
    long at_key = -1;
    std::string shown;
    test_keys_on_read([&] {
      at_key = test_rest_calls();
      shown = test_read_text(screen_updater->target, 8, 0, 29, 15);
    });
    test_keys_push_scancode(KEY_SPACE);
    resolve_turn();
    test_rest_on_call(nullptr);
    test_keys_on_read(nullptr);
    EXPECT_EQ(at_key, c.pumps_before_key);
    EXPECT_EQ(shown, "HIT SPACE TO SEE ARMIES MARCH");
    EXPECT_EQ(test_keys_pending(), 0);
  }
  net_mode = NET_MODE_LOCAL;
  lords_pending = 0;
}

TEST_F(ResolveTest, LostConnectionStopsBeforeTheEndOfTheTurn) {
  Castle *c = put_castle(1, 1, 1, 20, 9);
  put_army(5, 5, 1, 9, 9, 9, 0);
  connection_lost = -1;
  test_keys_push_scancode(KEY_SPACE);
  resolve_turn();
  connection_lost = 0;
  EXPECT_EQ(c->troops, 20);
  EXPECT_EQ(test_samples_stopped(move), 1);
  EXPECT_EQ(test_rest_total_ms(), 0);
}

// A host without a connection: every pump of its waits rests 10 ms, and the
// rest hook stands for what the network brings meanwhile. The grace of late
// orders runs on a clock that the pumps move on.
class ResolveHostTest : public ResolveTest {
 protected:
  static uint32_t clock_ms;
  static uint32_t clock() { return clock_ms; }
  uint32_t (*saved_clock)() = nullptr;

  void SetUp() override {
    ResolveTest::SetUp();
    net_mode = NET_MODE_HOST;
    net_host = nullptr;
    server_peer = nullptr;
    lord_count = 2;
    lords_pending = 0;
    for (Lord &l : lords) l.done = l.quit = FLAG_CLEAR;
    saved_clock = host_orders_clock;
    clock_ms = 1000;
    host_orders_clock = clock;
    host_orders_reset();
    send_move();
    lords_pending = 0;  // the host's Esc ended the wait: lord 2 is not done
  }
  void TearDown() override {
    host_orders_clock = saved_clock;
    host_orders_reset();
    net_mode = NET_MODE_LOCAL;
    lord_count = 0;
    ResolveTest::TearDown();
  }
  // Lord 2's "ASGN" as the host's network handler gets it.
  static void order_from_lord_2(std::vector<int32_t> fields) { orders_from_lord_2({fields}); }
  // Several, all parsed before the first is handled: nothing else is
  // allocated between the handlers.
  static void orders_from_lord_2(const std::vector<std::vector<int32_t>> &orders) {
    std::vector<PacketBox *> boxes;
    for (const std::vector<int32_t> &o : orders) boxes.push_back(test_box_received(test_box("ASGN", o)));
    for (PacketBox *box : boxes) net_dispatch(2, box);
    for (PacketBox *box : boxes) packetbox_free(box);
  }
};

uint32_t ResolveHostTest::clock_ms = 0;

// A late order takes all of a standing army's troops while the pass waits
// before that army's turn: the pass must not touch the army after the wait.
// A second order right after it makes an army that the allocator may put
// where the first one was, which the pass must not take for it either.
TEST_F(ResolveHostTest, AnArmyTakenAwayDuringTheMarchWaitIsPassedOver) {
  put_castle(7, 7, 2, 20, 0);
  Army *walker = put_army(1, 1, 1, 9, 3, 1, 0);
  standing(5, 5, 2, 10);  // the list's head: visited first
  send_watch();
  bool sent = false;
  test_rest_on_call([&](unsigned int) {
    tick_counter.fetch_add(1);
    if (sent) return;
    sent = true;
    orders_from_lord_2({{5, 5, 5, 9, 10}, {7, 7, 7, 12, 1}});
  });
  for (Army *a = current_map->armies; a; a = a->next) a->moves_left = ARMY_MOVES_PER_TURN;
  resolve_march_pass(current_map);
  ASSERT_TRUE(sent);
  std::vector<Army *> left = armies();
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(army_find_stationed(current_map->armies, 5, 5), nullptr);
  struct Made {
    int x, y, troops;
  } made[] = {{7, 7, 1}, {5, 5, 10}};
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(left[i]->owner, 2);
    EXPECT_EQ(left[i]->troops, made[i].troops);
    EXPECT_EQ(left[i]->x, made[i].x) << "a new army waits for the next pass";
    EXPECT_EQ(left[i]->y, made[i].y);
    EXPECT_EQ(left[i]->moves_left, ARMY_MOVES_PER_TURN);
  }
  EXPECT_EQ(left[2], walker);
  EXPECT_EQ(walker->x, 2);
}

// The battle's attacker leaves the list while the battle waits for a round
// (a handler run by the pump): the march must not touch it afterwards. An
// army made right after it may take its place in memory; the march must
// not take that one for the attacker either.
TEST_F(ResolveTest, AnAttackerRemovedDuringItsBattleIsPassedOver) {
  Army *defender = standing(5, 4, 2, 100);
  Army *attacker = put_army(4, 4, 1, 50, 5, 4, 0);
  Army *later = put_army(0, 18, 1, 3, 1, 18, 0);  // the list's head
  Army *made = nullptr;
  bool in_battle = false;
  test_keys_on_read([&] { in_battle = true; });
  test_rest_on_call([&](unsigned int) {
    tick_counter.fetch_add(1);
    if (!in_battle || made) return;
    army_remove(&current_map->armies, attacker);
    made = put_army(9, 9, 1, 7, 9, 12, 0);
    made->moves_left = ARMY_MOVES_PER_TURN;
  });
  scripted_rand::script({0});  // the attacker's first draw, before the wait
  test_keys_push_scancode(KEY_SPACE);  // HIT SPACE TO SEE OUTCOME
  for (Army *a = current_map->armies; a; a = a->next) a->moves_left = ARMY_MOVES_PER_TURN;
  resolve_march_pass(current_map);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(test_keys_pending(), 0);
  EXPECT_EQ(armies(), (std::vector<Army *>{made, later, defender}));
  EXPECT_EQ(defender->troops, 100);
  EXPECT_EQ(later->x, 1);
  EXPECT_EQ(made->y, 9);
  EXPECT_EQ(made->moves_left, ARMY_MOVES_PER_TURN) << "the new army waits for the next pass";
}

// Lord 2 keeps ordering one troop every 50 ms from the start of the march
// on: only the orders of its first 2000 ms count, and the march ends.
TEST_F(ResolveHostTest, AStreamOfLateOrdersDoesNotKeepTheMarchGoing) {
  Castle *home = put_castle(2, 2, 2, 1000, 0);
  put_army(10, 10, 1, 5, 10, 16, 0);
  constexpr long PUMPS_MAX = 200000;  // far more than a march of these armies takes
  long pumps = 0;
  long rest_ms = 0;
  test_rest_on_call([&](unsigned int ms) {
    pumps++;
    clock_ms += ms;
    rest_ms += static_cast<long>(ms) * 60;
    tick_counter.fetch_add(static_cast<int32_t>(rest_ms / 1000));
    rest_ms %= 1000;
    if (pumps % 5 == 1) order_from_lord_2({2, 2, 2, 8, 1});  // at 10, 60, 110 ... ms
    if (pumps >= PUMPS_MAX) connection_lost = FLAG_SET;  // ends a march that would not end
  });
  test_keys_push_scancode(KEY_SPACE);
  resolve_turn();
  bool stopped = connection_lost;
  connection_lost = FLAG_CLEAR;
  EXPECT_FALSE(stopped) << "the march was still going after " << pumps << " pumps";
  EXPECT_EQ(home->troops, 1000 - 40) << "one order each 50 ms for 2000 ms";
  // Two passes while the grace lasts, five more for the last new armies'
  // moves: seven passes of at most 41 armies, 34 pumps of 10 ms each.
  EXPECT_LE(pumps, 7 * 41 * 34);
  EXPECT_EQ(test_keys_pending(), 0);
}

}  // namespace
