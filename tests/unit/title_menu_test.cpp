#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shell/game_state.h"
#include "shell/screen_updater.h"
#include "shell/title_menu.h"
#include "test_support.h"

class TitleMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_allegro_start();
    test_keys_clear();
    test_samples_reset();
    bop = create_sample(8, 0, 11025, 16);
    ahahaa = create_sample(8, 0, 11025, 16);
    sound_bop = bop;
    sound_ahahaa = ahahaa;
  }
  void TearDown() override {
    test_keys_on_read(nullptr);
    EXPECT_EQ(test_keys_starved(), 0);
    sound_bop = sound_ahahaa = nullptr;
    destroy_sample(bop);
    destroy_sample(ahahaa);
    game_palette_apply();
  }
  // The selected item, told by which row has a solid background cell in the
  // panel (the checkerboard leaves no other solid cell there).
  static int selected_row(BITMAP *frame) {
    const int rows[3] = {168, 176, 184};
    int found = -1;
    for (int i = 0; i < 3; i++)
      if (test_find_solid_cell(frame, rows[i], 15) >= 96) found = found < 0 ? i : 99;
    return found;
  }
  int plays_of(const SAMPLE *s) {
    int n = 0;
    for (const TestSamplePlay &p : test_samples_played()) n += p.sample == s;
    return n;
  }
  SAMPLE *bop = nullptr;
  SAMPLE *ahahaa = nullptr;
};

TEST_F(TitleMenuTest, ArrowsWrapAndPlayTheCursorSound) {
  std::vector<int> shown;
  test_keys_on_read([&] { shown.push_back(selected_row(screen_updater->target)); });
  test_keys_push_scancode(KEY_UP);    // START GAME -> EXIT
  test_keys_push_scancode(KEY_DOWN);  // EXIT -> START GAME
  test_keys_push_scancode(KEY_DOWN);  // -> WAR ROOM
  test_keys_push_char(KEY_A, 'a');    // nothing
  test_keys_push_char(KEY_ENTER, 13);
  EXPECT_EQ(title_menu(), TITLE_WAR_ROOM);
  EXPECT_EQ(shown, (std::vector<int>{0, 2, 0, 1, 1}));
  EXPECT_EQ(plays_of(bop), 3);
  EXPECT_EQ(plays_of(ahahaa), 0);  // WAR ROOM is chosen silently
  for (const TestSamplePlay &p : test_samples_played()) {
    EXPECT_EQ(p.vol, 255);
    EXPECT_EQ(p.pan, 128);
    EXPECT_EQ(p.freq, 1000);
    EXPECT_EQ(p.loop, 0);
  }
}

TEST_F(TitleMenuTest, EnterOnStartGamePlaysTheStartSound) {
  test_keys_push_char(KEY_ENTER, 13);
  EXPECT_EQ(title_menu(), TITLE_START_GAME);
  EXPECT_EQ(plays_of(ahahaa), 1);
  EXPECT_EQ(plays_of(bop), 0);
}

TEST_F(TitleMenuTest, EscSelectsExitThenLeaves) {
  std::vector<int> shown;
  test_keys_on_read([&] { shown.push_back(selected_row(screen_updater->target)); });
  test_keys_push_char(KEY_ESC, 27);
  test_keys_push_char(KEY_ESC, 27);
  EXPECT_EQ(title_menu(), TITLE_EXIT);
  EXPECT_EQ(shown, (std::vector<int>{0, 2}));
  EXPECT_TRUE(test_samples_played().empty());
}

TEST_F(TitleMenuTest, EveryCallStartsOnStartGame) {
  test_keys_push_scancode(KEY_DOWN);
  test_keys_push_scancode(KEY_DOWN);
  test_keys_push_char(KEY_ENTER, 13);
  EXPECT_EQ(title_menu(), TITLE_EXIT);
  test_keys_push_char(KEY_ENTER, 13);
  EXPECT_EQ(title_menu(), TITLE_START_GAME);
}

TEST_F(TitleMenuTest, ItemsPanelAndPaletteOfTheTitlePicture) {
  test_keys_push_char(KEY_ESC, 27);
  test_keys_push_char(KEY_ESC, 27);
  EXPECT_EQ(title_menu(), TITLE_EXIT);
  BITMAP *frame = screen_updater->target;
  // Selected EXIT: "* EXIT *" at (128, 184) in 0 on 15; the others in 15.
  EXPECT_EQ(test_read_text(frame, 128, 184, 8, 0), "* EXIT *");
  EXPECT_EQ(test_read_text(frame, 120, 168, 10, 15), "START GAME");
  EXPECT_EQ(test_read_text(frame, 128, 176, 8, 15), "WAR ROOM");
  // The panel's checkerboard and frame in the title palette's darkest and lightest entries.
  int black = makecol(0, 0, 0), white = makecol(255, 255, 255);
  EXPECT_EQ(getpixel(frame, 96, 160), black);
  EXPECT_EQ(getpixel(frame, 97, 161), black);
  EXPECT_EQ(getpixel(frame, 224, 196), black);
  EXPECT_EQ(getpixel(frame, 95, 159), white);
  EXPECT_EQ(getpixel(frame, 225, 197), white);
  // The palette stays the title picture's after the menu returns.
  PALETTE title_palette, now;
  BITMAP *title = load_bitmap("data/title.pcx", title_palette);
  ASSERT_NE(title, nullptr) << "data/title.pcx: the build makes it";
  destroy_bitmap(title);
  get_palette(now);
  int differing = 0;
  for (int i = 0; i < 256; i++) {
    differing += now[i].r != title_palette[i].r || now[i].g != title_palette[i].g ||
                 now[i].b != title_palette[i].b;
  }
  EXPECT_EQ(differing, 0);
  // And it is not the game palette, which is set only after the menu.
  PALETTE game;
  game_palette_apply();
  get_palette(game);
  int from_game = 0;
  for (int i = 0; i < 256; i++) from_game += now[i].r != game[i].r || now[i].g != game[i].g;
  EXPECT_GT(from_game, 0) << "title and game palettes should differ for this check to mean anything";
}

// Items not selected have no background: the darkened picture shows
// between their letters.
TEST_F(TitleMenuTest, UnselectedItemsLetThePictureShowThrough) {
  test_keys_push_char(KEY_ENTER, 13);
  EXPECT_EQ(title_menu(), TITLE_START_GAME);
  PALETTE palette;
  BITMAP *title = load_bitmap("data/title.pcx", palette);
  ASSERT_NE(title, nullptr);
  int through = 0;  // pixels of "WAR ROOM" that show the picture's own pixel
  for (int y = 176; y < 184; y++)
    for (int x = 128; x < 192; x++) {
      int c = getpixel(screen_updater->target, x, y);
      through += c != 15 && c == getpixel(title, x, y);
    }
  destroy_bitmap(title);
  EXPECT_GT(through, 0);
}

TEST_F(TitleMenuTest, KeysTypedBeforeTheFrameAreDroppedAndEachPassRests) {
  test_keys_push_early((KEY_DOWN << 8));  // typed while the menu was drawn: dropped
  test_keys_push_scancode(KEY_DOWN);
  test_keys_push_scancode(KEY_UP);
  test_keys_push_char(KEY_ENTER, 13);
  test_rest_reset();
  EXPECT_EQ(title_menu(), TITLE_START_GAME);
  EXPECT_EQ(test_rest_calls(), 2);
  EXPECT_EQ(test_rest_total_ms(), 200);
}

// Without the picture the menu still works, on a blank picture.
TEST_F(TitleMenuTest, MissingPictureLeavesAWorkingMenu) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  char empty[] = "/tmp/kestmoor-title-XXXXXX";
  ASSERT_NE(mkdtemp(empty), nullptr);
  ASSERT_EQ(chdir(empty), 0);
  test_keys_push_scancode(KEY_DOWN);
  test_keys_push_char(KEY_ENTER, 13);
  int chosen = title_menu();
  EXPECT_EQ(chdir(cwd), 0);
  rmdir(empty);
  EXPECT_EQ(chosen, TITLE_WAR_ROOM);
  BITMAP *frame = screen_updater->target;
  EXPECT_EQ(test_read_text(frame, 112, 176, 12, 0), "* WAR ROOM *");
  EXPECT_EQ(test_read_text(frame, 120, 168, 10, 15), "START GAME");
  EXPECT_EQ(test_read_text(frame, 144, 184, 4, 15), "EXIT");
}
