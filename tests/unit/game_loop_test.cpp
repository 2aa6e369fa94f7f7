// The title loop and the games it starts: what main does between its
// start-up and its shut-down, played through with scripted keys and a
// stand-in relay on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lobby/war_room.h"
#include "net/message_ticker.h"
#include "net/net_game.h"
#include "net/status_panel.h"
#include "net_loopback.h"
#include "shell/game_loop.h"
#include "shell/game_state.h"
#include "shell/packetbox.h"
#include "shell/screen_updater.h"
#include "test_support.h"
#include "world/map.h"

// The War Room's dialog engine starts a double-click timer, which cannot run
// without a system driver: these tests do without it.
extern "C" int install_int(void (*)(void), long) { return 0; }
extern "C" void remove_int(void (*)(void)) {}

namespace {

std::vector<uint8_t> roster_bytes(int own, const std::vector<const char *> &names) {
  PacketBox *box = packetbox_new("WHO ");
  packetbox_add_int(box, own, 8);
  packetbox_add_int(box, static_cast<int>(names.size()), 8);
  for (const char *name : names) packetbox_add_string(box, name);
  return test_box_bytes(box);
}

// A host's map for two lords, as a "MAP " message.
std::vector<uint8_t> map_bytes() {
  Map *map = map_create(LEVEL_NO_TERRAIN);
  map_place_castles(map, 2, 10);
  std::vector<uint8_t> bytes = test_box_bytes(map_message_build(map));
  map_destroy(map);
  return bytes;
}

std::vector<uint8_t> bare(const char *tag) { return test_box_bytes(packetbox_new(tag)); }

void answer(const char *text) {
  test_keys_push_text(text);
  test_keys_push_char(KEY_ENTER, 13);
}

// The text on the frame's top line, in the colour of "LOST CONNECTION".
std::string top_line() { return test_read_text(screen_updater->target, 0, 0, 15, 15); }

class GameLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_allegro_start();
    test_keys_clear();
    test_keys_on_read(nullptr);
    test_clock_virtual(true);
    key[KEY_ESC] = 0;
    current_map = nullptr;
    net_mode = NET_MODE_LOCAL;
    watching = move_received = FLAG_CLEAR;
    // What an earlier game on this machine may have left behind.
    connection_lost = FLAG_SET;
    for (Lord &lord : lords) lord.quit = FLAG_SET;
    screen_updater_begin(screen_updater);
  }
  void TearDown() override {
    test_net_script_join();
    key[KEY_ESC] = 0;
    test_keys_on_read(nullptr);
    message_ticker_destroy();
    status_panel_destroy();
    if (current_map) map_destroy(current_map);
    current_map = nullptr;
    test_net_close();
    net_mode = NET_MODE_LOCAL;
    lord_count = local_lord = 0;
    watching = move_received = connection_lost = FLAG_CLEAR;
    for (Lord &lord : lords) lord.quit = FLAG_CLEAR;
    test_fake_screen(LOGICAL_WIDTH, LOGICAL_HEIGHT);
    EXPECT_EQ(test_keys_starved(), 0);
    EXPECT_EQ(test_keys_pending(), 0);
    test_keys_clear();
  }
};

TEST_F(GameLoopTest, LocalGameStartsWithTheConnectionClearAndIsTornDown) {
  answer("1");
  answer("ann");
  answer("10");
  answer("1");
  answer("y");
  test_keys_push_char(KEY_ESC, 27);  // "REALLY QUIT (Y/N)?"
  answer("y");
  game_loop_local();
  EXPECT_EQ(connection_lost, FLAG_CLEAR);
  EXPECT_EQ(current_map, nullptr);
  EXPECT_EQ(net_mode, NET_MODE_LOCAL);
}

TEST_F(GameLoopTest, WarRoomResultsBelowOneStartNothing) {
  for (int result : {0, -1}) {
    game_loop_network(result);
    EXPECT_EQ(connection_lost, FLAG_SET) << result;
    EXPECT_EQ(lords[2].quit, FLAG_SET) << result;
    EXPECT_EQ(net_mode, NET_MODE_LOCAL) << result;
  }
}

// A joined machine plays a turn: its orders end with the host's "WTCH", the
// watch ends with the lost connection, and no further turn is begun.
TEST_F(GameLoopTest, JoinedGameRunsUntilTheConnectionIsLostAndSaysSo) {
  ASSERT_TRUE(test_net_open());
  test_net_script({{0, CHANNEL_SERVER, roster_bytes(2, {"HOST", "JOE"})},
                   {0, CHANNEL_GAME, map_bytes()},
                   {100, CHANNEL_GAME, bare("MOVE")},
                   {150, CHANNEL_GAME, bare("WTCH")},
                   {200, 0, {}, true}});
  game_loop_network(3);
  EXPECT_TRUE(test_net_script_done()) << "the game ended before the connection was lost";
  EXPECT_EQ(net_mode, NET_MODE_CLIENT);
  EXPECT_EQ(connection_lost, FLAG_SET);
  // Lords of the earlier game are back in, also those who take no part now.
  EXPECT_EQ(lords[3].quit, FLAG_CLEAR);
  EXPECT_EQ(lords[4].quit, FLAG_CLEAR);
  EXPECT_EQ(current_map, nullptr);
  EXPECT_EQ(message_ticker, nullptr);
  EXPECT_EQ(status_bitmap, nullptr);
  EXPECT_EQ(top_line(), "LOST CONNECTION");
}

TEST_F(GameLoopTest, HostedGameEndsWithTheLostConnection) {
  ASSERT_TRUE(test_net_open());
  test_net_script({{0, CHANNEL_SERVER, roster_bytes(1, {"HOST", "JOE"})}, {300, 0, {}, true}});
  game_loop_network(1);
  EXPECT_TRUE(test_net_script_done());
  EXPECT_EQ(net_mode, NET_MODE_HOST);
  EXPECT_EQ(current_map, nullptr);
  EXPECT_EQ(top_line(), "LOST CONNECTION");
}

// Esc while the next turn is awaited leaves the game; the connection is fine.
TEST_F(GameLoopTest, LeavingANetworkGameShowsNoLostConnection) {
  ASSERT_TRUE(test_net_open());
  test_net_script({{0, CHANNEL_SERVER, roster_bytes(2, {"HOST", "JOE"})},
                   {0, CHANNEL_GAME, map_bytes()},
                   {200, 0, {}, false, true}});
  game_loop_network(2);
  EXPECT_TRUE(test_net_script_done());
  EXPECT_EQ(connection_lost, FLAG_CLEAR);
  EXPECT_EQ(current_map, nullptr);
  EXPECT_NE(top_line(), "LOST CONNECTION");
}

// START GAME (a local game quit at once), WAR ROOM (left at its name
// prompt), then EXIT: the War Room is shown on a cleared screen in the
// game's palette.
TEST_F(GameLoopTest, TitleLoopRunsEachChoiceUntilExit) {
  test_fake_screen(640, 480);  // wider than the frame: the updater never draws at its edge
  clear_to_color(screen, 99);
  test_keys_push_char(KEY_ENTER, 13);
  answer("1");
  answer("ann");
  answer("10");
  answer("1");
  answer("y");
  test_keys_push_char(KEY_ESC, 27);
  answer("y");
  test_keys_push_scancode(KEY_DOWN);
  test_keys_push_char(KEY_ENTER, 13);
  test_keys_push_char(KEY_ESC, 27);  // the name prompt: back to the title menu
  test_keys_push_char(KEY_ESC, 27);
  test_keys_push_char(KEY_ESC, 27);
  bool in_war_room = false;
  int edge = -1;
  RGB field = {0, 0, 0, 0};
  test_keys_on_read([&] {
    if (!war_room_canvas || in_war_room) return;
    in_war_room = true;
    edge = getpixel(screen, 600, 400);
    get_color(0, &field);  // the title picture's palette has black there
  });
  game_loop_run();
  EXPECT_TRUE(in_war_room);
  EXPECT_EQ(edge, 0);
  EXPECT_EQ(field.r, 17);
  EXPECT_EQ(field.g, 51);
  EXPECT_EQ(field.b, 17);
  EXPECT_STREQ(lords[1].name, "ANN");
  EXPECT_EQ(current_map, nullptr);
}

}  // namespace
