// What the shell owns for every part: the game palette, the neutral lord's
// name, the battle pictures, the lords' marks and the two callbacks.
#include <gtest/gtest.h>

#include <cstring>

#include "shell/game_state.h"
#include "test_support.h"

namespace {

// Pixels in which two bitmaps differ; every one of them when the sizes do.
int pixels_differing(BITMAP *a, BITMAP *b) {
  if (a->w != b->w || a->h != b->h) return a->w * a->h;
  int n = 0;
  for (int y = 0; y < a->h; y++)
    for (int x = 0; x < a->w; x++) n += getpixel(a, x, y) != getpixel(b, x, y);
  return n;
}

TEST(GamePalette, EveryEntryOfTheTableAndNoOther) {
  test_allegro_start();
  const RGB marker = {1, 2, 3, 0};
  for (int i = 0; i < 256; i++) set_color(i, &marker);
  game_palette_apply();
  struct {
    int index, r, g, b;
  } set[] = {
      {0, 17, 51, 17}, {1, 63, 63, 0},  {2, 16, 16, 16}, {3, 25, 12, 0},   {4, 0, 0, 0},
      {5, 38, 0, 0},   {6, 63, 63, 0},  {7, 0, 63, 51},  {8, 63, 63, 63},  {9, 4, 0, 38},
      {13, 63, 0, 0},  {14, 63, 63, 63}, {15, 0, 0, 0},
  };
  for (const auto &e : set) {
    RGB got;
    get_color(e.index, &got);
    EXPECT_EQ(got.r, e.r) << e.index;
    EXPECT_EQ(got.g, e.g) << e.index;
    EXPECT_EQ(got.b, e.b) << e.index;
  }
  // Entries 10 to 12 and 16 on keep what the title picture gave them.
  for (int i : {10, 11, 12, 16, 255}) {
    RGB got;
    get_color(i, &got);
    EXPECT_EQ(got.r, 1) << i;
    EXPECT_EQ(got.g, 2) << i;
    EXPECT_EQ(got.b, 3) << i;
  }
  game_palette_apply();
}

TEST(GameResources, LoadNamesTheNeutralLordClearsTheMarksAndLoadsEachPicture) {
  test_allegro_start();
  for (Lord &lord : lords) {
    lord.done = FLAG_SET;
    lord.last_heard = 1234;
    lord.quit = FLAG_SET;
  }
  strcpy(lords[NEUTRAL_LORD].name, "SOMEONE");
  game_resources_load();
  EXPECT_STREQ(lords[NEUTRAL_LORD].name, "GORVE");
  for (int i = 0; i <= MAX_LORDS; i++) {
    EXPECT_EQ(lords[i].done, 0) << i;
    EXPECT_EQ(lords[i].last_heard, 0) << i;
    EXPECT_EQ(lords[i].quit, FLAG_SET) << i;  // left alone
  }
  const char *files[] = {"data/attack1.pcx", "data/attack2.pcx", "data/attack3.pcx"};
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(files[i]);
    ASSERT_NE(attack_images[i], nullptr);
    BITMAP *want = load_bitmap(files[i], nullptr);
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(pixels_differing(attack_images[i], want), 0);
    destroy_bitmap(want);
  }
  // The pictures differ, or the comparison above could not tell the files apart.
  EXPECT_GT(pixels_differing(attack_images[1], attack_images[2]), 0);
  game_resources_free();
  for (BITMAP *image : attack_images) EXPECT_EQ(image, nullptr);
  game_resources_free();  // a second time finds nothing to free
  for (Lord &lord : lords) lord.quit = FLAG_CLEAR;
}

TEST(GameCallbacks, ATickAddsOneAndTheCloseBoxSetsItsFlag) {
  tick_counter.store(0);
  tick_callback();
  EXPECT_EQ(tick_counter.load(), 1);
  tick_callback();
  EXPECT_EQ(tick_counter.load(), 2);
  tick_counter.store(0);
  close_requested.store(0);
  close_button_callback();
  EXPECT_EQ(close_requested.load(), FLAG_SET);
  close_requested.store(0);
}

}  // namespace
