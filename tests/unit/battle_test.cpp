// Battles: the blows of every multiplier, the losses taken from the
// defender, and whole scripted battles with their sounds and outcome.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "net/net_poll.h"
#include "net/net_sync.h"
#include "net_loopback.h"
#include "scripted_rand.h"
#include "shell/game_state.h"
#include "shell/packetbox.h"
#include "test_support.h"
#include "test_world.h"
#include "world/battle.h"

namespace {

TEST(BattleBlowTest, MultipliersAreSinglePrecision) {
  struct {
    const char *what;
    int terrain, attacker, defender;
    double attack, defend;
  } cases[] = {
      {"grass", TERRAIN_GRASS, 1, 2, 1.10000002384185791015625, 1.0},
      {"woods", TERRAIN_WOODS, 1, 2, 1.0, 1.10000002384185791015625},
      {"castle", TERRAIN_CASTLE, 1, 2, 0.89999997615814208984375, 1.0},
      {"rocks", TERRAIN_ROCKS, 1, 2, 1.0, 1.0},
      {"neutral castle defends", TERRAIN_CASTLE, 1, 0, 0.89999997615814208984375,
       0.699999988079071044921875},
      {"neutral defends in woods", TERRAIN_WOODS, 1, 0, 1.0, 0.800000011920928955078125},
      {"neutral attacks on grass", TERRAIN_GRASS, 0, 1, 1.39999997615814208984375, 1.0},
      {"neutral attacks a castle", TERRAIN_CASTLE, 0, 1, 1.19999992847442626953125, 1.0},
      {"neutral attacks in woods", TERRAIN_WOODS, 0, 1, 1.2999999523162841796875,
       1.10000002384185791015625},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    float attack = 0, defend = 0;
    battle_multipliers(c.terrain, c.attacker, c.defender, &attack, &defend);
    EXPECT_EQ(static_cast<double>(attack), c.attack);
    EXPECT_EQ(static_cast<double>(defend), c.defend);
  }
}

TEST(BattleBlowTest, BlowsTruncateTheExactProduct) {
  float grass = 0, castle = 0, woods = 0, neutral_castle = 0, neutral_woods = 0, one = 0;
  float neutral_grass = 0, neutral_attack_castle = 0, neutral_attack_woods = 0;
  battle_multipliers(TERRAIN_GRASS, 1, 2, &grass, &one);
  battle_multipliers(TERRAIN_WOODS, 1, 2, &one, &woods);
  battle_multipliers(TERRAIN_CASTLE, 1, 0, &castle, &neutral_castle);
  battle_multipliers(TERRAIN_WOODS, 1, 0, &one, &neutral_woods);
  battle_multipliers(TERRAIN_GRASS, 0, 1, &neutral_grass, &one);
  battle_multipliers(TERRAIN_CASTLE, 0, 1, &neutral_attack_castle, &one);
  battle_multipliers(TERRAIN_WOODS, 0, 1, &neutral_attack_woods, &one);
  struct {
    const char *what;
    float multiplier;
    std::vector<int> blows;  // for k = 1, 2, ...
  } cases[] = {
      {"1.1", grass, {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22}},
      {"1.1 woods defence", woods, {1, 2, 3, 4, 5, 6, 7, 8, 9, 11}},
      {"0.9", castle, {0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 17}},
      {"0.7", neutral_castle, {0, 1, 2, 2, 3, 4, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 11, 12, 13, 13}},
      {"0.8", neutral_woods, {0, 1, 2, 3, 4, 4, 5, 6, 7, 8}},
      {"1.4", neutral_grass, {1, 2, 4, 5, 6, 8, 9, 11, 12, 13}},
      {"1.2", neutral_attack_castle, {1, 2, 3, 4, 5, 7, 8, 9, 10, 11}},
      {"1.3", neutral_attack_woods, {1, 2, 3, 5, 6, 7, 9, 10, 11, 12}},
      {"1.0", 1.0f, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const auto &c : cases) {
    for (size_t i = 0; i < c.blows.size(); i++) {
      int k = static_cast<int>(i) + 1;
      EXPECT_EQ(battle_blow(k, c.multiplier), c.blows[i]) << c.what << " k " << k;
    }
  }
}

class BattleTest : public testing::Test {
 protected:
  SAMPLE *poof = nullptr;
  SAMPLE *ahahaa = nullptr;

  void SetUp() override {
    test_allegro_start();
    test_keys_clear();
    test_samples_reset();
    net_mode = NET_MODE_LOCAL;
    current_map = map_create(LEVEL_NO_TERRAIN);
    snprintf(lords[0].name, sizeof lords[0].name, "GORVE");
    snprintf(lords[1].name, sizeof lords[1].name, "ANNA");
    snprintf(lords[2].name, sizeof lords[2].name, "BRAM");
    snprintf(lords[3].name, sizeof lords[3].name, "CORA");
    poof = create_sample(8, 0, 11025, 16);
    ahahaa = create_sample(8, 0, 11025, 16);
    sound_poof = poof;
    sound_ahahaa = ahahaa;
    tick_counter.store(0);
  }
  void TearDown() override {
    scripted_rand::stop();
    map_destroy(current_map);
    current_map = nullptr;
    sound_poof = nullptr;
    sound_ahahaa = nullptr;
    destroy_sample(poof);
    destroy_sample(ahahaa);
  }
  Castle *put_castle(int x, int y, int owner, int troops) {
    return test_put_castle(current_map, x, y, owner, troops, 0);
  }
  Army *put_army(int x, int y, int owner, int troops, int stationed) {
    return test_put_army(current_map, x, y, owner, troops, stationed, -1, -1);
  }
  bool listed(Army *a) {
    for (Army *b = current_map->armies; b; b = b->next)
      if (b == a) return true;
    return false;
  }
  std::vector<int> pans_of(const SAMPLE *s) {
    std::vector<int> pans;
    for (const TestSamplePlay &p : test_samples_played()) {
      if (p.sample != s) continue;
      pans.push_back(p.pan);
    }
    return pans;
  }
  std::string top_line() { return test_read_text(screen, 8, 0, 21, 3); }
};

TEST_F(BattleTest, LossesFallOnStandingArmiesFirstThenMarchingThenTheCastle) {
  // Losses 25: the standing 10 goes, the marching 40 keeps 25, the castle nothing.
  Castle *c = put_castle(4, 4, 2, 50);
  Army *marching = put_army(4, 4, 2, 40, 0);
  Army *standing = put_army(4, 4, 2, 10, -1);
  map_apply_losses(current_map, 4, 4, 2, 25);
  EXPECT_FALSE(listed(standing));
  EXPECT_TRUE(listed(marching));
  EXPECT_EQ(marching->troops, 25);
  EXPECT_EQ(c->troops, 50);
}

TEST_F(BattleTest, LossesBeyondEverythingEmptyTheCastle) {
  Castle *c = put_castle(4, 4, 2, 50);
  Army *other_lord = put_army(4, 4, 3, 8, -1);
  put_army(4, 4, 2, 40, 0);
  put_army(4, 4, 2, 10, -1);
  Army *elsewhere = put_army(5, 4, 2, 10, -1);
  map_apply_losses(current_map, 4, 4, 2, 500);
  EXPECT_EQ(c->troops, 0);
  ASSERT_EQ(current_map->armies, elsewhere);
  EXPECT_EQ(elsewhere->next, other_lord);
  EXPECT_EQ(other_lord->troops, 8);
  EXPECT_EQ(other_lord->next, nullptr);
}

TEST_F(BattleTest, LossesTable) {
  struct {
    const char *what;
    int losses;
    int standing_left, marching_left, castle_left;  // -1: removed
  } cases[] = {
      {"inside the standing army", 4, 6, 40, 50},
      {"exactly the standing army", 10, -1, 40, 50},
      {"exactly both armies", 50, -1, -1, 50},
      {"into the castle", 60, -1, -1, 40},
      {"nothing", 0, 10, 40, 50},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(t.what);
    army_list_free(&current_map->armies);
    castle_list_free(&current_map->castles);
    current_map->cells[4][4].castle = nullptr;
    Castle *c = put_castle(4, 4, 2, 50);
    Army *marching = put_army(4, 4, 2, 40, 0);
    Army *standing = put_army(4, 4, 2, 10, -1);
    map_apply_losses(current_map, 4, 4, 2, t.losses);
    EXPECT_EQ(listed(standing) ? standing->troops : -1, t.standing_left);
    EXPECT_EQ(listed(marching) ? marching->troops : -1, t.marching_left);
    EXPECT_EQ(c->troops, t.castle_left);
  }
}

TEST_F(BattleTest, LossesSpareAnotherOwnersCastle) {
  Castle *c = put_castle(4, 4, 0, 50);
  map_apply_losses(current_map, 4, 4, 2, 20);
  EXPECT_EQ(c->troops, 50);
  map_apply_losses(current_map, 4, 4, 0, 20);
  EXPECT_EQ(c->troops, 30);
}

// Lord 1 with 30 attacks a standing lord 2 army of 20 on grass.
TEST_F(BattleTest, AttackerWinsOnGrassAfterThreeRounds) {
  put_army(6, 6, 2, 20, -1);
  Army *attacker = put_army(6, 6, 1, 30, 0);
  scripted_rand::script({7,    // k 8 of 1-8: blow 8 (8.8), D 12
                         3,    // k 4 of 1-8: counter 4, A 26
                         6,    // k 7 of 1-7: blow 7, D 5
                         5,    // k 6 of 1-6: counter 6, A 20
                         6});  // k 7 of 1-7: blow 7, D 0: no counter
  test_keys_push_scancode(KEY_SPACE);
  test_keys_push_scancode(KEY_SPACE);
  EXPECT_EQ(fight_battle(attacker, 2), 1);
  EXPECT_EQ(scripted_rand::left(), 0);
  EXPECT_EQ(scripted_rand::beyond, 0);
  EXPECT_EQ(test_keys_pending(), 0);
  EXPECT_EQ(test_keys_starved(), 0);
  EXPECT_EQ(attacker->troops, 20);
  ASSERT_EQ(current_map->armies, attacker);
  EXPECT_EQ(attacker->next, nullptr);  // the defender was used up
  EXPECT_EQ(pans_of(poof), (std::vector<int>{255, 0}));  // the last round is silent
  for (const TestSamplePlay &p : test_samples_played()) {
    EXPECT_EQ(p.vol, 140);
    EXPECT_EQ(p.freq, 1000);
    EXPECT_EQ(p.loop, 0);
  }
  EXPECT_TRUE(pans_of(ahahaa).empty());
  EXPECT_EQ(top_line(), "HIT SPACE TO CONTINUE");
  EXPECT_EQ(test_read_text(screen, 24, 160, 18, 5), "ANNA IS VICTORIOUS");
}

// The defender's counter blow takes the defender's multiplier, not the
// attacker's: lord 1 with 300 attacks 30 defenders; the first round leaves
// 22 standing, whose counter blow (k 10 of 1-10) is weighed by the defence;
// the second blow takes the 22. Each second-round draw is below the modulus
// that either attacker count gives, so a counter weighed by the attacker's
// multiplier ends the battle the same way, with other troops left.
TEST_F(BattleTest, CountersWeighByTheDefendersMultiplier) {
  enum Defence { ARMY_IN_WOODS, ARMY_ON_GRASS, GARRISON, NEUTRAL_GARRISON };
  struct {
    const char *what;
    Defence defence;
    std::vector<int> draws;
    int attacker_left;  // with the attacker's multiplier instead
  } cases[] = {
      // Attack 1.0, defence 1.1: k 8 (of 35) blows 8, D 22; the counter k 10
      // weighs 11 (10 by 1.0), A 289; k 22 (of 33) blows 22, D 0.
      {"woods", ARMY_IN_WOODS, {7, 9, 21}, 289},  // 290
      // Attack 1.1, defence 1.0: k 8 blows 8 (8.8), D 22; the counter k 10
      // weighs 10 (11 by 1.1), A 290; k 20 (of 34) blows 22, D 0.
      {"grass", ARMY_ON_GRASS, {7, 9, 19}, 290},  // 289
      // Attack 0.9, defence 1.0: k 10 blows 8 (8.99...), D 22; the counter
      // k 10 weighs 10 (8 by 0.9), A 290; k 25 (of 34) blows 22, D 0.
      {"castle garrison", GARRISON, {9, 9, 24}, 290},  // 292
      // Attack 0.9, defence 0.7: k 10 blows 8, D 22; the counter k 10 weighs
      // 6 (6.99...; 8 by 0.9), A 294; k 25 (of 34) blows 22, D 0.
      {"the neutral lord's castle", NEUTRAL_GARRISON, {9, 9, 24}, 294},  // 292
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    army_list_free(&current_map->armies);
    castle_list_free(&current_map->castles);
    current_map->cells[6][6].castle = nullptr;
    Castle *castle = nullptr;
    Army *defender = nullptr;
    int defending_lord = c.defence == NEUTRAL_GARRISON ? 0 : 2;
    if (c.defence == ARMY_IN_WOODS || c.defence == ARMY_ON_GRASS) {
      current_map->cells[6][6].terrain = c.defence == ARMY_IN_WOODS ? TERRAIN_WOODS : TERRAIN_GRASS;
      defender = put_army(6, 6, 2, 30, -1);
    } else {
      castle = put_castle(6, 6, defending_lord, 30);
    }
    Army *attacker = put_army(6, 6, 1, 300, 0);
    scripted_rand::script(c.draws);
    test_keys_push_scancode(KEY_SPACE);
    test_keys_push_scancode(KEY_SPACE);
    EXPECT_EQ(fight_battle(attacker, defending_lord), 1);
    EXPECT_EQ(scripted_rand::left(), 0);
    EXPECT_EQ(scripted_rand::beyond, 0);
    EXPECT_EQ(test_keys_pending(), 0);
    EXPECT_EQ(attacker->troops, c.attacker_left);
    if (defender) {
      EXPECT_FALSE(listed(defender));
    }
    if (castle) {
      EXPECT_EQ(castle->owner, 1);
      EXPECT_EQ(castle->troops, 0);
    }
    EXPECT_EQ(test_read_text(screen, 24, 160, 18, 5), "ANNA IS VICTORIOUS");
  }
}

// A neutral castle of 30: the attacker's 5 fall in the first round.
TEST_F(BattleTest, NeutralCastleRepellsInAtOneRound) {
  Castle *c = put_castle(6, 6, 0, 30);
  Army *attacker = put_army(6, 6, 1, 5, 0);
  scripted_rand::script({0,    // k 1 of 1-5: blow 0 (0.9)
                         9});  // k 10 of 1-12: counter 6 (0.7), A 0
  test_keys_push_scancode(KEY_SPACE);
  test_keys_push_scancode(KEY_SPACE);
  EXPECT_EQ(fight_battle(attacker, 0), 0);
  EXPECT_EQ(scripted_rand::left(), 0);
  EXPECT_EQ(attacker->troops, 0);
  EXPECT_TRUE(listed(attacker));  // the caller removes it
  EXPECT_EQ(c->troops, 30);
  EXPECT_EQ(c->owner, 0);
  EXPECT_TRUE(test_samples_played().empty());
  EXPECT_EQ(test_read_text(screen, 24, 160, 22, 4), "GORVE REPELLS INVADERS");
}

// An empty castle taken earlier in the turn changes hands again in one round.
TEST_F(BattleTest, EmptyCastleIsTakenAtOnce) {
  Castle *c = put_castle(6, 6, 2, 0);
  Army *attacker = put_army(6, 6, 3, 12, 0);
  scripted_rand::script({0});
  test_keys_push_scancode(KEY_SPACE);
  test_keys_push_scancode(KEY_SPACE);
  EXPECT_EQ(fight_battle(attacker, 2), 1);
  EXPECT_EQ(scripted_rand::made, 1);
  EXPECT_EQ(c->owner, 3);
  EXPECT_EQ(c->troops, 0);
  EXPECT_EQ(attacker->troops, 12);  // the army stays an army
  ASSERT_EQ(test_samples_played().size(), 1u);
  EXPECT_EQ(test_samples_played()[0].sample, ahahaa);
  EXPECT_EQ(test_samples_played()[0].vol, 50);
  EXPECT_EQ(test_samples_played()[0].pan, 128);
  EXPECT_EQ(test_read_text(screen, 24, 160, 18, 7), "CORA IS VICTORIOUS");
}

// The capture takes a castle whose garrison falls, keeping a third lord's army.
TEST_F(BattleTest, ThirdOwnerArmiesCountButKeepTheirTroops) {
  Army *third = put_army(6, 6, 3, 15, -1);
  Army *defender = put_army(6, 6, 2, 10, -1);
  Army *attacker = put_army(6, 6, 1, 100, 0);
  scripted_rand::script({14,    // k 15 of 1-15: blow 16 (16.5), D 25 - 16 = 9
                         0,     // k 1: counter 1, A 99
                         13});  // k 14 of 1-14: blow 15, D 0
  test_keys_push_scancode(KEY_SPACE);
  test_keys_push_scancode(KEY_SPACE);
  EXPECT_EQ(fight_battle(attacker, 2), 1);
  EXPECT_EQ(scripted_rand::left(), 0);
  EXPECT_EQ(attacker->troops, 99);
  EXPECT_FALSE(listed(defender));
  EXPECT_TRUE(listed(third));
  EXPECT_EQ(third->troops, 15);
}

// The first round waits only for what is left of 30 ticks.
TEST_F(BattleTest, FirstRoundFollowsTheKeyWhenTimeHasPassed) {
  put_army(6, 6, 2, 1, -1);
  Army *attacker = put_army(6, 6, 1, 10, 0);
  scripted_rand::script({0});
  test_keys_push_scancode(KEY_SPACE);
  test_keys_push_scancode(KEY_SPACE);
  tick_counter.store(45);
  test_rest_reset();
  fight_battle(attacker, 2);
  EXPECT_EQ(test_rest_total_ms(), 0);
  // From a fresh count the round waits its 30 ticks (half a second).
  put_army(6, 6, 2, 1, -1);
  scripted_rand::script({0});
  test_keys_push_scancode(KEY_SPACE);
  test_keys_push_scancode(KEY_SPACE);
  tick_counter.store(0);
  test_rest_reset();
  fight_battle(attacker, 2);
  EXPECT_GE(test_rest_total_ms(), 490);
  EXPECT_LE(test_rest_total_ms(), 520);
}

// A round comes once the counter has passed 29: from 30 at once; from 29
// after one more tick (two 10 ms pumps of the virtual clock); a later round
// after its full 30 ticks (500 ms).
TEST_F(BattleTest, RoundsComeOnceTheCounterHasPassedTwentyNine) {
  struct {
    int start_ticks;
    std::vector<int> draws;
    long rested_ms;
  } cases[] = {
      {30, {0}, 0},
      {29, {0}, 20},
      {30, {0, 0, 0}, 500},  // the second round after the counter's reset
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.start_ticks);
    army_list_free(&current_map->armies);
    // One blow of 1 takes a defender of 1; with 2, a first round leaves 1.
    put_army(6, 6, 2, static_cast<int>(c.draws.size() + 1) / 2, -1);
    Army *attacker = put_army(6, 6, 1, 10, 0);
    scripted_rand::script(c.draws);
    test_keys_push_scancode(KEY_SPACE);
    test_keys_push_scancode(KEY_SPACE);
    tick_counter.store(c.start_ticks);
    test_rest_reset();
    EXPECT_EQ(fight_battle(attacker, 2), 1);
    EXPECT_EQ(scripted_rand::left(), 0);
    EXPECT_EQ(test_rest_total_ms(), c.rested_ms);
  }
}

TEST_F(BattleTest, BattleLinesAndPicture) {
  BITMAP *pictures[3];
  for (int i = 0; i < 3; i++) {
    pictures[i] = create_bitmap(4, 4);
    clear_to_color(pictures[i], 11 + i);
    attack_images[i] = pictures[i];
  }
  BITMAP *frame = create_bitmap(320, 200);
  clear_to_color(frame, 0);
  battle_draw_lines(frame, 3, 2, 1, 0, 42, 17, 2);
  EXPECT_EQ(test_read_text(frame, 24, 160, 13, 5), "ANNA ATTACKS ");
  EXPECT_EQ(test_read_text(frame, 96 + 8 * 4, 160, 5, 4), "GORVE");
  EXPECT_EQ(test_read_text(frame, 8, 168, 26, 3), "        42              17");
  EXPECT_EQ(test_pixel(frame, 16 * 3 + 6, 8 * 2 + 7), 13);
  EXPECT_EQ(test_pixel(frame, 16 * 3 + 5, 8 * 2 + 7), 0);
  // Out-of-table lords and picture: no names, no picture, the rest as always.
  clear_to_color(frame, 0);
  battle_draw_lines(frame, 3, 2, 9, -7, 1, 1, 5);
  EXPECT_EQ(test_read_text(frame, 24, 160, 9, 13), " ATTACKS ");
  for (int y = 160; y < 168; y++) {
    for (int x = 0; x < 320; x++) {
      if (x >= 24 + 8 && x < 24 + 8 * 8) continue;  // "ATTACKS"
      EXPECT_EQ(test_pixel(frame, x, y), 0) << x << "," << y;
    }
  }
  EXPECT_EQ(test_read_text(frame, 8, 168, 24, 3), "        1              1");
  for (int y = 0; y < 160; y++) {
    for (int x = 0; x < 320; x++) ASSERT_EQ(test_pixel(frame, x, y), 0) << x << "," << y;
  }
  for (int i = 0; i < 3; i++) {
    attack_images[i] = nullptr;
    destroy_bitmap(pictures[i]);
  }
  destroy_bitmap(frame);
}

// A host game over a relay on 127.0.0.1, with a clock that runs on its own
// at a tick a millisecond, so that the rounds' waits pump the network.
class BattleHostTest : public BattleTest {
 protected:
  std::atomic<bool> clock_running{false};
  std::thread clock;

  void SetUp() override {
    BattleTest::SetUp();
    ASSERT_TRUE(test_net_open());
    net_mode = NET_MODE_HOST;
    lord_count = 2;
    for (Lord &l : lords) l.done = l.quit = FLAG_CLEAR;
    host_orders_reset();
    host_orders_open();  // lord 2's orders are taken, as before its "DONE"
    clock_running = true;
    clock = std::thread([this] {
      while (clock_running) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        tick_counter.fetch_add(1);
      }
    });
  }
  void TearDown() override {
    clock_running = false;
    if (clock.joinable()) clock.join();
    test_keys_on_read(nullptr);
    test_net_close();
    net_mode = NET_MODE_LOCAL;
    lord_count = 0;
    host_orders_reset();
    BattleTest::TearDown();
  }
  // Lord 2's orders, sent at the first key the battle reads: they arrive
  // while the first round waits.
  void order_at_first_key(const std::vector<std::vector<int32_t>> &orders) {
    test_keys_on_read([this, orders] {
      if (ordered) return;
      ordered = true;
      for (const std::vector<int32_t> &o : orders) test_net_send(2, test_box("ASGN", o));
    });
  }
  Army *army_of(int owner, int x, int y) {
    for (Army *a = current_map->armies; a; a = a->next)
      if (a->owner == owner && a->x == x && a->y == y) return a;
    return nullptr;
  }
  bool ordered = false;
  int troops_of(int lord) {
    int n = 0;
    for (Castle *c = current_map->castles; c; c = c->next) n += c->owner == lord ? c->troops : 0;
    for (Army *a = current_map->armies; a; a = a->next) n += a->owner == lord ? a->troops : 0;
    return n;
  }
  std::vector<std::string> tags_sent() {
    std::vector<std::string> tags;
    for (const TestNetMessage &m : test_net_collect(0, 300)) tags.push_back(m.tag);
    return tags;
  }
};

// Lord 2's army of 100 stands on lord 1's army of 60 on grass at (6, 9), a
// cell whose x and y differ, so a swapped pair would guard another cell;
// while the battle waits for its first round, lord 2 orders 30 of those
// troops away, and 5 from its castle elsewhere: only the castle's order is
// taken.
TEST_F(BattleHostTest, AnOrderDuringTheRoundsTakesNothingFromTheFightingArmy) {
  Castle *home = put_castle(2, 2, 2, 20);
  Army *defender = put_army(6, 9, 1, 60, -1);
  Army *attacker = put_army(6, 9, 2, 100, -1);  // first in the list: the order's source
  // Eight blows of 8 (k 8 on grass) take the 60; seven counter-blows of 1.
  scripted_rand::script({7, 0, 7, 0, 7, 0, 7, 0, 7, 0, 7, 0, 7, 0, 7});
  order_at_first_key({{6, 9, 10, 10, 30}, {2, 2, 10, 10, 5}});
  test_keys_push_scancode(KEY_SPACE);
  test_keys_push_scancode(KEY_SPACE);
  EXPECT_EQ(fight_battle(attacker, 1), 1);
  EXPECT_EQ(scripted_rand::left(), 0);
  EXPECT_EQ(scripted_rand::beyond, 0);
  EXPECT_FALSE(listed(defender));
  ASSERT_TRUE(listed(attacker));
  ASSERT_NE(army_of(2, 2, 2), nullptr) << "the orders never reached the host during the battle";
  EXPECT_EQ(army_of(2, 2, 2)->troops, 5);
  EXPECT_EQ(home->troops, 15);
  EXPECT_EQ(attacker->troops, 100 - 7);
  EXPECT_EQ(army_of(2, 6, 9), attacker) << "no army left the battle";
  EXPECT_EQ(troops_of(2), 113);
  // Once the battle is over its cell gives troops again.
  PacketBox *box = test_box_received(test_box("ASGN", {6, 9, 10, 10, 30}));
  net_dispatch(2, box);
  packetbox_free(box);
  EXPECT_EQ(attacker->troops, 63);
}

// Lord 1 takes lord 2's castle of 5 in one round; an order from that castle
// during the battle would save 3 of its troops as a new army.
TEST_F(BattleHostTest, AnOrderDuringTheRoundsTakesNothingFromTheDefendingCastle) {
  Castle *besieged = put_castle(6, 6, 2, 5);
  Castle *home = put_castle(2, 2, 2, 20);
  Army *attacker = put_army(6, 6, 1, 50, 0);
  scripted_rand::script({9});  // k 10, a blow of 9 on a castle cell: the 5 fall
  order_at_first_key({{6, 6, 10, 10, 3}, {2, 2, 10, 10, 5}});
  test_keys_push_scancode(KEY_SPACE);
  test_keys_push_scancode(KEY_SPACE);
  EXPECT_EQ(fight_battle(attacker, 2), 1);
  EXPECT_EQ(scripted_rand::made, 1);
  ASSERT_NE(army_of(2, 2, 2), nullptr) << "the orders never reached the host during the battle";
  EXPECT_EQ(home->troops, 15);
  EXPECT_EQ(besieged->owner, 1);
  EXPECT_EQ(besieged->troops, 0);
  EXPECT_EQ(army_of(2, 6, 6), nullptr) << "no army left the battle";
  EXPECT_EQ(troops_of(2), 20);
}

// Lord 1 clears lord 2's intruders from its own castle: no capture.
TEST_F(BattleHostTest, ClearingIntrudersFromItsOwnCastleKeepsTheGarrison) {
  Castle *own = put_castle(6, 6, 1, 40);
  Army *intruder = put_army(6, 6, 2, 5, -1);
  Army *attacker = put_army(6, 6, 1, 30, 0);
  test_net_collect(0, 50);  // the relay starts empty
  scripted_rand::script({7});  // k 8, a blow of 7 on a castle cell: the 5 fall
  test_keys_push_scancode(KEY_SPACE);
  test_keys_push_scancode(KEY_SPACE);
  EXPECT_EQ(fight_battle(attacker, 2), 1);
  EXPECT_EQ(scripted_rand::made, 1);
  EXPECT_FALSE(listed(intruder));
  EXPECT_EQ(own->owner, 1);
  EXPECT_EQ(own->troops, 40);
  EXPECT_EQ(attacker->troops, 30);
  EXPECT_TRUE(pans_of(ahahaa).empty());
  EXPECT_EQ(tags_sent(), (std::vector<std::string>{"FITE", "FITE", "ADED", "FITO", "WTCH"}));
}

}  // namespace
