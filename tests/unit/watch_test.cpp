#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/net_poll.h"
#include "net_loopback.h"
#include "shell/game_state.h"
#include "shell/screen_updater.h"
#include "test_support.h"
#include "world/map.h"
#include "world/watch.h"

// A joined machine with a grass map, three battle pictures of solid colours
// 10, 11 and 12, and a relay on 127.0.0.1.
class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_allegro_start();
    test_samples_reset();
    ASSERT_TRUE(test_net_open());
    net_mode = NET_MODE_CLIENT;
    lord_count = 3;
    local_lord = 2;
    snprintf(lords[0].name, LORD_NAME_SIZE, "GORVE");
    snprintf(lords[1].name, LORD_NAME_SIZE, "ALDRIC");
    snprintf(lords[2].name, LORD_NAME_SIZE, "BEA");
    watching = move_received = connection_lost = FLAG_CLEAR;
    fight_view = FightView{};
    key[KEY_ESC] = 0;
    current_map = map_create(LEVEL_NO_TERRAIN);
    for (int i = 0; i < 3; i++) {
      attack_images[i] = create_bitmap(4, 4);
      clear_to_color(attack_images[i], 10 + i);
    }
    move = create_sample(8, 0, 11025, 16);
    sound_move = move;
    frame = create_bitmap(320, 200);
  }
  void TearDown() override {
    test_net_script_join();
    key[KEY_ESC] = 0;
    test_net_close();
    map_destroy(current_map);
    current_map = nullptr;
    for (BITMAP *&b : attack_images) {
      destroy_bitmap(b);
      b = nullptr;
    }
    sound_move = nullptr;
    destroy_sample(move);
    destroy_bitmap(frame);
    net_mode = NET_MODE_LOCAL;
    watching = move_received = connection_lost = FLAG_CLEAR;
  }
  BITMAP *drawn() {
    clear_to_color(frame, 0);
    watch_draw_replay(frame);
    return frame;
  }
  static int count_nonzero(BITMAP *f, int x0, int y0, int w, int h) {
    int n = 0;
    for (int y = y0; y < y0 + h; y++)
      for (int x = x0; x < x0 + w; x++) n += test_pixel(f, x, y) > 0;
    return n;
  }
  static bool all_zero(BITMAP *f, int x0, int y0, int w, int h) {
    return count_nonzero(f, x0, y0, w, h) == 0;
  }
  static int count_of(BITMAP *f, int c) {
    int n = 0;
    for (int y = 0; y < f->h; y++)
      for (int x = 0; x < f->w; x++) n += getpixel(f, x, y) == c;
    return n;
  }
  int march_sounds() {
    int n = 0;
    for (const TestSamplePlay &p : test_samples_played()) {
      if (p.sample == move && p.vol == 255 && p.pan == 128 && p.freq == 1000 && p.loop == 1) n++;
    }
    return n;
  }
  SAMPLE *move = nullptr;
  BITMAP *frame = nullptr;
};

TEST_F(WatchTest, MarchingShowsTheTopLine) {
  fight_view.phase = FIGHT_PHASE_MARCHING;
  EXPECT_EQ(test_read_text(drawn(), 8, 0, 16, 15), "MOVING ARMIES...");
}

TEST_F(WatchTest, BattleRoundShowsTheLinesAndThePictureOfTheTroops) {
  fight_view = FightView{FIGHT_PHASE_FIGHTING, 3, 4, 1, 0, 31, 12};
  BITMAP *f = drawn();
  EXPECT_EQ(test_read_text(f, 24, 160, 14, 5), "ALDRIC ATTACKS");
  EXPECT_EQ(test_read_text(f, 96 + 8 * 6, 160, 5, 4), "GORVE");
  EXPECT_EQ(test_read_text(f, 8 + 8 * 8, 168, 2, 3), "31");
  EXPECT_EQ(test_read_text(f, 8 + 8 * (8 + 2 + 14), 168, 2, 3), "12");
  EXPECT_EQ(test_pixel(f, 16 * 3 + 6, 8 * 4 + 7), 11);  // 31 % 3 = 1
  EXPECT_EQ(test_pixel(f, 16 * 3 + 5, 8 * 4 + 7), 0);
  EXPECT_EQ(test_read_text(f, 8, 0, 4, 15), "    ");  // no top line
}

TEST_F(WatchTest, OutcomeFollowsTheDefendersTroopsLeft) {
  fight_view = FightView{FIGHT_PHASE_OVER, 3, 4, 2, 1, 20, 5};
  EXPECT_EQ(test_read_text(drawn(), 24, 160, 25, 5), "ALDRIC REPELLS INVADERS  ");
  fight_view.defender_troops = 0;
  EXPECT_EQ(test_read_text(drawn(), 24, 160, 17, 6), "BEA IS VICTORIOUS");
  // Any count but 0 is a defence that held, a single troop or an odd value alike.
  for (int left : {1, -1, -7}) {
    SCOPED_TRACE(left);
    fight_view.defender_troops = left;
    EXPECT_EQ(test_read_text(drawn(), 24, 160, 25, 5), "ALDRIC REPELLS INVADERS  ");
  }
}

// Owner numbers index a table of five lords (0-4) and troops % 3 one of three
// pictures; the cell must lie on the 19 by 19 map. For each frame: the battle
// line at (24,160) holds exactly the texts listed (nothing where a value is off
// its table), the troops line is there in a fight only, and the picture shows
// only for a valid index on a map cell.
TEST_F(WatchTest, OddValuesDrawNothingOutsideTheirTables) {
  snprintf(lords[3].name, LORD_NAME_SIZE, "CARA");
  snprintf(lords[4].name, LORD_NAME_SIZE, "DUNN");
  struct Case {
    const char *what;
    FightView view;
    const char *first;  // at (24,160), in colour `first_colour`; "" for none
    int first_colour;
    const char *second;  // right behind it, in colour `second_colour`
    int second_colour;
    int picture;  // colour of the 4x4 picture, -1 for none
  };
  const int F = FIGHT_PHASE_FIGHTING, O = FIGHT_PHASE_OVER;
  const Case cases[] = {
      {"attacker off the table", {F, 3, 4, 9, 0, 5, 5}, "", 0, "", 0, 12},
      {"attacker one past the table", {F, 3, 4, 5, 0, 5, 5}, "", 0, "", 0, 12},
      {"negative attacker", {F, 3, 4, -1, 0, 5, 5}, "", 0, "", 0, 12},
      {"defender off the table", {F, 3, 4, 1, -1, 5, 5}, "ALDRIC ATTACKS ", 5, "", 0, 12},
      {"last lords of the table", {F, 3, 4, 4, 3, 7, 5}, "DUNN ATTACKS ", 8, "CARA", 7, 11},
      {"defender one past the table", {F, 3, 4, 4, 5, 6, 5}, "DUNN ATTACKS ", 8, "", 0, 10},
      {"negative troops: no picture", {F, 3, 4, 1, 0, -4, 5}, "ALDRIC ATTACKS ", 5, "GORVE", 4, -1},
      {"troops % 3 of -2: no picture", {F, 3, 4, 1, 0, -5, 5}, "ALDRIC ATTACKS ", 5, "GORVE", 4, -1},
      {"troops % 3 of -1: no picture", {F, 18, 18, 1, 0, -1, 5}, "ALDRIC ATTACKS ", 5, "GORVE", 4, -1},
      {"a cell far off the map", {F, 1 << 30, 4, 1, 0, 3, 5}, "ALDRIC ATTACKS ", 5, "GORVE", 4, -1},
      {"one column past the map", {F, 19, 4, 1, 0, 3, 5}, "ALDRIC ATTACKS ", 5, "GORVE", 4, -1},
      {"one row past the map", {F, 3, 19, 1, 0, 3, 5}, "ALDRIC ATTACKS ", 5, "GORVE", 4, -1},
      {"last cell of the map", {F, 18, 18, 1, 0, 3, 5}, "ALDRIC ATTACKS ", 5, "GORVE", 4, 10},
      {"before the map", {F, -2, -2, 1, 0, INT32_MIN, 5}, "ALDRIC ATTACKS ", 5, "GORVE", 4, -1},
      {"outcome: nobody on the table", {O, 0, 0, 7, 7, 1, 0}, "", 0, "", 0, -1},
      {"outcome: defender off the table", {O, 0, 0, 7, 7, 1, 1}, "", 0, "", 0, -1},
      {"outcome: last lord wins", {O, 0, 0, 4, 5, 1, 0}, "DUNN IS VICTORIOUS", 8, "", 0, -1},
      {"outcome: winner past the table", {O, 0, 0, 5, 4, 1, 0}, "", 0, "", 0, -1},
      {"outcome: last lord holds", {O, 0, 0, 5, 4, 1, 2}, "DUNN REPELLS INVADERS", 8, "", 0, -1},
      {"outcome: holder past the table", {O, 0, 0, 4, 5, 1, 2}, "", 0, "", 0, -1},
      {"unknown phase: nothing", {7, 3, 4, 1, 0, 3, 5}, "", 0, "", 0, -1},
      {"negative phase: nothing", {-1, 3, 4, 1, 0, 3, 5}, "", 0, "", 0, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fight_view = c.view;
    BITMAP *f = drawn();
    const FightView &v = c.view;
    // The battle line: the texts listed, then nothing up to the frame's edge.
    int x = 24;
    size_t first = strlen(c.first), second = strlen(c.second);
    EXPECT_EQ(test_read_text(f, x, 160, static_cast<int>(first), c.first_colour), c.first);
    x += 8 * static_cast<int>(first);
    EXPECT_EQ(test_read_text(f, x, 160, static_cast<int>(second), c.second_colour), c.second);
    x += 8 * static_cast<int>(second);
    EXPECT_TRUE(all_zero(f, x, 160, 320 - x, 8)) << "more on the battle line";
    EXPECT_TRUE(all_zero(f, 0, 160, 24, 8));
    // The troops line in a fight; nothing there otherwise.
    if (v.phase == F) {
      char troops[64];
      snprintf(troops, sizeof troops, "        %d              %d", v.attacker_troops,
               v.defender_troops);
      EXPECT_EQ(test_read_text(f, 8, 168, static_cast<int>(strlen(troops)), 3), troops);
    } else {
      EXPECT_TRUE(all_zero(f, 0, 168, 320, 8));
    }
    // The picture: 16 pixels of its colour at (16 x + 6, 8 y + 7), or none.
    int picture_pixels = count_of(f, 10) + count_of(f, 11) + count_of(f, 12);
    if (c.picture < 0) {
      EXPECT_EQ(picture_pixels, 0);
    } else {
      EXPECT_EQ(picture_pixels, 16);
      EXPECT_EQ(count_of(f, c.picture), 16);
      EXPECT_EQ(test_pixel(f, 16 * v.x + 6, 8 * v.y + 7), c.picture);
      EXPECT_EQ(test_pixel(f, 16 * v.x + 9, 8 * v.y + 10), c.picture);
    }
    // Nothing anywhere else: no top line, nothing above the battle lines but the picture.
    EXPECT_TRUE(all_zero(f, 0, 0, 320, 8));
    EXPECT_EQ(count_nonzero(f, 0, 0, 320, 160), c.picture < 0 ? 0 : 16);
    EXPECT_TRUE(all_zero(f, 0, 176, 320, 24));
  }
}

TEST_F(WatchTest, WatchAndMoveInOnePumpSkipTheReplay) {
  test_net_send(CHANNEL_GAME, test_box("WTCH", {}));
  test_net_send(CHANNEL_GAME, test_box("MOVE", {}));
  watch_turn();
  EXPECT_EQ(move_received, FLAG_SET);
  EXPECT_EQ(watching, FLAG_CLEAR);
  EXPECT_EQ(march_sounds(), 1);
  EXPECT_EQ(test_samples_stopped(move), 1);
  // The last frame presented is the waiting screen.
  EXPECT_EQ(test_read_text(screen_updater->target, 8, 0, 28, 15), "WAITING FOR OTHERS TO FINISH");
}

TEST_F(WatchTest, ReplayRunsFromWatchUntilMove) {
  test_net_script({{0, CHANNEL_GAME, test_box_bytes(test_box("WTCH", {}))},
                   {60, CHANNEL_GAME, test_box_bytes(test_box("FITE", {3, 4, 1, 30, 0, 9}))},
                   {60, CHANNEL_GAME, test_box_bytes(test_box("FITO", {0}))},
                   {60, CHANNEL_GAME, test_box_bytes(test_box("MOVE", {}))}});
  auto start = std::chrono::steady_clock::now();
  watch_turn();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(test_net_script_done());
  // Ended by the "MOVE", not by the connection timing out afterwards.
  EXPECT_EQ(connection_lost, FLAG_CLEAR);
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(watching, FLAG_CLEAR);
  EXPECT_EQ(fight_view.phase, FIGHT_PHASE_OVER);
  EXPECT_EQ(march_sounds(), 1);
  EXPECT_EQ(test_samples_stopped(move), 1);
  // The last replay frame shows the outcome.
  EXPECT_EQ(test_read_text(screen_updater->target, 24, 160, 17, 5), "ALDRIC IS VICTORI");
}

// The replay starts from the march, whatever the last battle left shown.
TEST_F(WatchTest, ReplayStartsWithTheMarch) {
  watching = FLAG_SET;
  fight_view = FightView{FIGHT_PHASE_OVER, 3, 4, 1, 0, 30, 0};
  test_net_script({{100, CHANNEL_GAME, test_box_bytes(test_box("MOVE", {}))}});
  watch_turn();
  EXPECT_TRUE(test_net_script_done());
  EXPECT_EQ(fight_view.phase, FIGHT_PHASE_MARCHING);
  EXPECT_EQ(test_read_text(screen_updater->target, 8, 0, 16, 15), "MOVING ARMIES...");
}

TEST_F(WatchTest, LostConnectionEndsTheReplay) {
  test_net_script({{0, CHANNEL_GAME, test_box_bytes(test_box("WTCH", {}))}, {80, 0, {}, true}});
  watch_turn();
  EXPECT_EQ(connection_lost, FLAG_SET);
  EXPECT_EQ(watching, FLAG_SET);
  EXPECT_EQ(test_samples_stopped(move), 1);
}

TEST_F(WatchTest, LostConnectionEndsTheWait) {
  test_net_drop();
  watch_turn();
  EXPECT_EQ(connection_lost, FLAG_SET);
  EXPECT_EQ(march_sounds(), 0);
}

TEST_F(WatchTest, EscHeldEndsTheReplay) {
  test_net_script({{0, CHANNEL_GAME, test_box_bytes(test_box("WTCH", {}))},
                   {80, 0, {}, false, true}});
  auto start = std::chrono::steady_clock::now();
  watch_turn();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(watching, FLAG_SET);
  EXPECT_EQ(test_samples_stopped(move), 1);
  // Ended by the key, not by the connection timing out meanwhile.
  EXPECT_EQ(connection_lost, FLAG_CLEAR);
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST_F(WatchTest, EscOnEntryWithTheResolutionStartedGoesToTheReplay) {
  watching = FLAG_SET;
  key[KEY_ESC] = 1;
  clear_to_color(screen_updater_begin(screen_updater), 2);
  watch_turn();  // Esc also ends the replay at once: no frame is drawn
  EXPECT_EQ(test_pixel(screen_updater->target, 0, 0), 2);
  EXPECT_EQ(march_sounds(), 1);
  EXPECT_EQ(test_samples_stopped(move), 1);
}

TEST_F(WatchTest, WithoutTheMarchSoundTheReplayIsSilent) {
  sound_move = nullptr;
  move_received = FLAG_SET;
  watch_turn();
  EXPECT_TRUE(test_samples_played().empty());
  EXPECT_EQ(test_samples_stopped(nullptr), 0);
}

using WatchDeathTest = WatchTest;

TEST_F(WatchDeathTest, EscOnEntryBeforeAnythingCameEndsTheProgram) {
  key[KEY_ESC] = 1;
  EXPECT_EXIT(watch_turn(), testing::ExitedWithCode(1), "");
}

TEST_F(WatchDeathTest, EscWhileWaitingEndsTheProgram) {
  EXPECT_EXIT(
      {
        test_net_script({{100, 0, {}, false, true}});
        watch_turn();
        exit(0);
      },
      testing::ExitedWithCode(1), "");
}
