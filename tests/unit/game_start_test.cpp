// The start of a hosted network game: the two draws and the map they make.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "net/message_ticker.h"
#include "net/status_panel.h"
#include "net_loopback.h"
#include "shell/game_start.h"
#include "shell/game_state.h"
#include "shell/packetbox.h"
#include "test_support.h"
#include "world/map.h"

namespace {

const unsigned SEEDS[] = {1, 2, 3, 7, 42, 1234, 99991};

// The standard library's first two numbers after srand(seed).
std::vector<int> first_draws(unsigned seed) {
  srand(seed);
  int first = rand();
  int second = rand();
  return {first, second};
}

TEST(GameStartDraws, TheLevelIsDrawnFirstThenTheCastles) {
  bool order_matters = false;
  for (unsigned seed : SEEDS) {
    SCOPED_TRACE(seed);
    std::vector<int> r = first_draws(seed);
    srand(seed);
    int level = 0, castles = 0;
    game_start_host_draws(&level, &castles);
    EXPECT_EQ(level, r[0] % 2 + 2);
    EXPECT_EQ(castles, r[1] % 20 + 10);
    EXPECT_GE(level, 2);
    EXPECT_LE(level, 3);
    EXPECT_GE(castles, 10);
    EXPECT_LE(castles, 29);
    if (r[1] % 2 != r[0] % 2 || r[0] % 20 != r[1] % 20) order_matters = true;
  }
  // The seeds must tell the two orders apart, or the test proves nothing.
  EXPECT_TRUE(order_matters);
}

class GameStartHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_allegro_start();
    ASSERT_TRUE(test_net_open());
    current_map = nullptr;
    lord_count = 0;
    local_lord = 0;
    key[KEY_ESC] = 0;
  }
  void TearDown() override {
    message_ticker_destroy();
    status_panel_destroy();
    if (current_map) map_destroy(current_map);
    current_map = nullptr;
    test_net_close();
    net_mode = NET_MODE_LOCAL;
    lord_count = 0;
  }
};

// The map the host sets up for a seed is the one map_create and
// map_place_castles make after the level's and the castles' draws.
TEST_F(GameStartHostTest, TheHostsMapIsTheOneItsDrawsMake) {
  const int lords_in_game = 3;
  for (unsigned seed : SEEDS) {
    SCOPED_TRACE(seed);
    std::vector<int> r = first_draws(seed);
    // rand() after the first two draws goes on from there, as in the game.
    srand(seed);
    rand();
    rand();
    Map *expected = map_create(r[0] % 2 + 2);
    ASSERT_NE(expected, nullptr);
    map_place_castles(expected, lords_in_game, r[1] % 20 + 10);

    PacketBox *roster = packetbox_new("WHO ");
    packetbox_add_int(roster, 1, 8);
    packetbox_add_int(roster, lords_in_game, 8);
    for (const char *name : {"HOST", "JOE", "ANN"}) packetbox_add_string(roster, name);
    test_net_send(CHANNEL_SERVER, roster);
    srand(seed);
    game_start_host();
    ASSERT_EQ(net_mode, NET_MODE_HOST);
    ASSERT_NE(current_map, nullptr);
    int castles = 0;
    for (Castle *c = current_map->castles; c; c = c->next) castles++;
    EXPECT_EQ(castles, r[1] % 20 + 10);
    for (int y = 0; y < MAP_SIZE; y++) {
      for (int x = 0; x < MAP_SIZE; x++) {
        const MapCell &got = current_map->cells[y][x];
        const MapCell &want = expected->cells[y][x];
        ASSERT_EQ(got.terrain, want.terrain) << x << "," << y;
        ASSERT_EQ(got.castle != nullptr, want.castle != nullptr) << x << "," << y;
        if (!got.castle) continue;
        EXPECT_EQ(got.castle->owner, want.castle->owner) << x << "," << y;
        EXPECT_EQ(got.castle->troops, want.castle->troops) << x << "," << y;
        EXPECT_EQ(got.castle->levy, want.castle->levy) << x << "," << y;
      }
    }
    map_destroy(expected);
    message_ticker_destroy();
    status_panel_destroy();
    map_destroy(current_map);
    current_map = nullptr;
    test_net_collect(0, 20);  // the roster request and the map
  }
}

}  // namespace
