/*
 * Drives the local game setup with scripted keystrokes and checks both what each question frame
 * shows and the state setup leaves behind. That state covers the lord count and names, the castle
 * count, the quit flags, the network mode and the generated map. A read hook counts keys as setup
 * consumes them and runs the watchers registered for given read numbers; each watcher inspects the
 * frame on screen at that moment. Teardown checks that setup read every pushed key and never asked
 * for one more.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shell/game_state.h"
#include "shell/screen_updater.h"
#include "test_support.h"
#include "world/map.h"
#include "world/setup.h"

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_allegro_start();
    test_keys_clear();
    test_clock_virtual(true);
    snprintf(lords[0].name, sizeof lords[0].name, "GORVE");
    // Every lord starts marked as quit and the mode starts as client, so the test can tell which
    // of these setup resets.
    for (int i = 0; i <= MAX_LORDS; i++) lords[i].quit = FLAG_SET;
    net_mode = NET_MODE_CLIENT;  // left over from a network game
    current_map = nullptr;
  }
  void TearDown() override {
    test_keys_on_read(nullptr);
    map_destroy(current_map);
    current_map = nullptr;
    // Starved means setup read past the scripted keys; pending means it left some of them unread.
    EXPECT_EQ(test_keys_starved(), 0);
    EXPECT_EQ(test_keys_pending(), 0);
  }

  // Types the answer and Enter.
  static void answer(const char *text) {
    test_keys_push_text(text);
    test_keys_push_char(KEY_ENTER, 13);
  }

  // Calls fn on the frame shown when the n-th key (from 1) is read.
  void at_read(int n, std::function<void(BITMAP *)> fn) { watchers.emplace_back(n, fn); }
  void watch() {
    // Each key read bumps the count and hands the current target frame to the watchers registered
    // for that read number. A watcher therefore sees the screen as it stands when that key is
    // asked for.
    test_keys_on_read([this] {
      reads++;
      for (auto &w : watchers) {
        if (w.first == reads) w.second(screen_updater->target);
      }
    });
  }

  static std::vector<std::pair<int, int>> castle_cells() {
    std::vector<std::pair<int, int>> cells;
    for (Castle *c = current_map->castles; c; c = c->next) cells.emplace_back(c->x, c->y);
    return cells;
  }

  int reads = 0;
  std::vector<std::pair<int, std::function<void(BITMAP *)>>> watchers;
};

TEST_F(SetupTest, QuestionsStandBelowTheEarlierAnswers) {
  snprintf(lords[1].name, sizeof lords[1].name, "OLDNAME");
  // Each answer costs one read per character plus one for Enter, which gives the read numbers
  // noted.
  answer("2");     // reads 1-2
  answer("ann");   // 3-6
  answer("bob");   // 7-10
  answer("12");    // 11-13
  answer("1");     // 14-15
  answer("n");     // 16-17
  answer("7");     // 18-19
  answer("y");     // 20-21
  std::vector<std::string> lines;
  int cursor_x = -1;
  // Read 14 is the first key of the level answer, so the frame holds all eight question lines, 27
  // cells wide in colour 15, with the entry cursor on the last one.
  at_read(14, [&](BITMAP *f) {
    for (int y = 0; y <= 56; y += 8) lines.push_back(test_read_text(f, 0, y, 27, 15));
    cursor_x = test_find_solid_cell(f, 56, 15);
  });
  std::vector<std::pair<int, int>> first_map;
  bool map_shown = false;
  std::string ok_line, top_line;
  // Read 16 is the first answer to OK (Y/N). The map cell at (8,8) must show either the corner
  // castle's glyph in its owner's colour plus 4 or grass in colour 1, and the top text row must be
  // blank.
  at_read(16, [&](BITMAP *f) {
    first_map = castle_cells();
    const Castle *corner = current_map->cells[0][0].castle;
    map_shown = corner ? test_cell_is_glyph(f, 8, 8, GLYPH_CASTLE_LEFT, corner->owner + 4, 0)
                       : test_cell_is_glyph(f, 8, 8, TERRAIN_GRASS, 1, 0);
    ok_line = test_read_text(f, 8, 160, 10, 1);
    top_line = test_read_text(f, 0, 0, 12, 15);
  });
  std::vector<std::pair<int, int>> second_map;
  // The n at reads 16-17 and the 7 at reads 18-19 are both refusals, so three different maps are
  // compared.
  at_read(18, [&](BITMAP *) { second_map = castle_cells(); });
  watch();

  setup_local_game();

  const std::vector<std::string> expected = {
      "LORDS (1-4)? 2             ", "LORD 1'S NAME? ANN         ",
      "LORD 2'S NAME? BOB         ", "CASTLES (10-35)? 12        ",
      "LEVELS: 1-NO TERRAIN       ", "        2-HILLS, SOME TREES",
      "        3-HILLS AND FORESTS", "LEVEL (1-3)? ?             ",  // ? the cursor
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(cursor_x, 8 * 13);  // the entry's cursor after "LEVEL (1-3)? "
  EXPECT_EQ(ok_line, "OK (Y/N)? ");
  EXPECT_TRUE(map_shown) << "the map stands above the question";
  EXPECT_EQ(top_line, "            ");  // the questions are gone behind the map
  EXPECT_NE(first_map, second_map);      // every refusal brings a new map
  EXPECT_NE(second_map, castle_cells());

  EXPECT_EQ(net_mode, NET_MODE_LOCAL);
  EXPECT_EQ(lord_count, 2);
  EXPECT_STREQ(lords[1].name, "ANN");
  EXPECT_STREQ(lords[2].name, "BOB");
  EXPECT_EQ(castle_count, 12);
  // Lords 0 to 2 are cleared for a two-lord game, while lords 3 and 4 keep the flag the fixture
  // set.
  const int32_t expected_quit[] = {0, 0, 0, FLAG_SET, FLAG_SET};
  for (int i = 0; i <= MAX_LORDS; i++) EXPECT_EQ(lords[i].quit, expected_quit[i]) << i;

  // Level 1: grass everywhere but the castles; lord 1 at home in the top left.
  ASSERT_NE(current_map, nullptr);
  EXPECT_EQ(castle_cells().size(), 12u);
  for (int y = 0; y < MAP_SIZE; y++) {
    for (int x = 0; x < MAP_SIZE; x++) {
      const MapCell &cell = current_map->cells[y][x];
      EXPECT_EQ(cell.terrain, cell.castle ? TERRAIN_CASTLE : TERRAIN_GRASS);
    }
  }
  // Exactly one castle belongs to lord 1, and it lies within cells 0-6 on both axes.
  int homes = 0;
  for (Castle *c = current_map->castles; c; c = c->next) {
    if (c->owner == 1) {
      homes++;
      EXPECT_LE(c->x, 6);
      EXPECT_LE(c->y, 6);
    }
  }
  EXPECT_EQ(homes, 1);
  // The accepted answer stays on the last frame.
  EXPECT_EQ(test_read_text(screen_updater->target, 8, 160, 11, 1), "OK (Y/N)? Y");
}

TEST_F(SetupTest, OneLordPutsTheLevelQuestionOnTheSeventhLine) {
  answer("1");
  answer("x");
  answer("10");
  answer("3");
  answer("Y");
  std::vector<std::string> lines;
  // Read 8 is the first key of the level answer here. With only one name asked, the level prompt
  // falls on the seventh text row, at y = 48.
  at_read(8, [&](BITMAP *f) {
    for (int y = 0; y <= 48; y += 8) lines.push_back(test_read_text(f, 0, y, 16, 15));
  });
  watch();
  setup_local_game();
  const std::vector<std::string> expected = {
      "LORDS (1-4)? 1  ", "LORD 1'S NAME? X", "CASTLES (10-35)?", "LEVELS: 1-NO TER",
      "        2-HILLS,", "        3-HILLS ", "LEVEL (1-3)? ?  ",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(lord_count, 1);
  EXPECT_EQ(castle_count, 10);
  EXPECT_EQ(castle_cells().size(), 10u);
  int rocks = 0;
  for (int y = 0; y < MAP_SIZE; y++) {
    for (int x = 0; x < MAP_SIZE; x++) rocks += current_map->cells[y][x].terrain == TERRAIN_ROCKS;
  }
  EXPECT_GT(rocks, 0);  // level 3 has its ridge
}

TEST_F(SetupTest, NamesHoldFourteenCharacters) {
  answer("1");
  // Sixteen letters are typed, and the name comes back upper-cased and cut at fourteen. The
  // teardown checks still require that the two extra letters were read.
  answer("abcdefghijklmnop");
  answer("10");
  answer("1");
  answer("y");
  setup_local_game();
  EXPECT_STREQ(lords[1].name, "ABCDEFGHIJKLMN");
}

TEST_F(SetupTest, AnswersOutOfRangeAreRefused) {
  answer("5");   // no fifth lord
  // A refused answer stays in the entry, so it must be erased with Backspace before the next try;
  // 36 and 09 each need two.
  test_keys_push_char(KEY_BACKSPACE, 8);
  answer("4");
  for (const char *name : {"a", "b", "c", "d"}) answer(name);
  answer("36");  // too many castles
  test_keys_push_char(KEY_BACKSPACE, 8);
  test_keys_push_char(KEY_BACKSPACE, 8);
  answer("09");  // too few
  test_keys_push_char(KEY_BACKSPACE, 8);
  test_keys_push_char(KEY_BACKSPACE, 8);
  answer("35");
  answer("4");  // no fourth level
  test_keys_push_char(KEY_BACKSPACE, 8);
  answer("2");
  answer("y");
  setup_local_game();
  EXPECT_EQ(lord_count, 4);
  EXPECT_EQ(castle_count, 35);
  EXPECT_EQ(castle_cells().size(), 35u);
  EXPECT_STREQ(lords[4].name, "D");
  // With four lords, every quit flag is cleared, lord 0's included.
  for (int i = 0; i <= MAX_LORDS; i++) EXPECT_EQ(lords[i].quit, FLAG_CLEAR) << i;
}
