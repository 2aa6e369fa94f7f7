/*
 * Exercises the screen updater against a fake screen. Creating it for double buffering works out a
 * centred, aspect-kept stretch rectangle for the 320x200 frame. Begin hands out a cleared frame,
 * and show presents it, stretched or copied, with the visible overlays drawn on top. Page flipping
 * keeps two video pages and moves between them on each begin, and switching between the two
 * methods carries the picture across. The stretch fields are globals shared with the code under
 * test, so the fixture zeroes them and the size loop clears the flag before each creation.
 */
#include <gtest/gtest.h>

#include "shell/game_state.h"
#include "shell/screen_updater.h"
#include "test_support.h"

class ScreenUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_allegro_start();
    // Creation writes these stretch globals; zeroing them makes each test see only what its own
    // create set.
    stretch_to_screen = stretch_x = stretch_y = stretch_w = stretch_h = 0;
  }
  // Tests change the fake screen size, and restoring the logical size keeps the next test from
  // inheriting it.
  void TearDown() override { test_fake_screen(LOGICAL_WIDTH, LOGICAL_HEIGHT); }
};

TEST_F(ScreenUpdaterTest, StretchRectangleForEveryScreenSize) {
  struct Case {
    int w, h;
    int x, y, sw, sh;
  };
  // Each row is a screen size and the rectangle expected for a 320x200 frame. The smaller of the
  // width and height ratios is used and the spare room is centred. For example, 1366x768 gives
  // min(4.27, 3.84) = 3.84, so 320*3.84 = 1228.8 cuts to 1228 and x = (1366-1228)/2 = 69.
  const Case cases[] = {
      {320, 240, 0, 20, 320, 200},    {640, 400, 0, 0, 640, 400},
      {640, 480, 0, 40, 640, 400},    {800, 600, 0, 50, 800, 500},
      {1024, 768, 0, 64, 1024, 640},  {1280, 1024, 0, 112, 1280, 800},
      {1366, 768, 69, 0, 1228, 768},  {1920, 1080, 96, 0, 1728, 1080},
      // 1304/320 in extended precision lies just under 4.075: 814, not 815.
      {1304, 816, 0, 1, 1304, 814},   {1304, 1000, 0, 93, 1304, 814},
      // Same proportions: the tie takes the full height, whose width comes out whole.
      {336, 210, 0, 0, 336, 210},     {1304, 815, 0, 0, 1304, 815},
  };
  for (const Case &c : cases) {
    // Cleared so that a creation which skips the stretch shows up as 0 rather than as the previous
    // row's 1.
    stretch_to_screen = 0;
    test_fake_screen(c.w, c.h);
    ScreenUpdater *u = screen_updater_create(UPDATE_DOUBLE_BUFFER, 320, 200, 8);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(stretch_to_screen, 1) << c.w << "x" << c.h;
    EXPECT_EQ(stretch_x, c.x) << c.w << "x" << c.h;
    EXPECT_EQ(stretch_y, c.y) << c.w << "x" << c.h;
    EXPECT_EQ(stretch_w, c.sw) << c.w << "x" << c.h;
    EXPECT_EQ(stretch_h, c.sh) << c.w << "x" << c.h;
    screen_updater_destroy(u);
  }
}

TEST_F(ScreenUpdaterTest, SameSizeCopiesOneToOneAndLeavesTheStretchAlone) {
  // A screen the size of the frame needs no stretch, so the flag keeps the fixture's 0 and each
  // pixel lands at the same coordinates on the screen.
  test_fake_screen(320, 200);
  ScreenUpdater *u = screen_updater_create(UPDATE_DOUBLE_BUFFER, 320, 200, 8);
  EXPECT_EQ(stretch_to_screen, 0);
  BITMAP *frame = screen_updater_begin(u);
  putpixel(frame, 10, 20, 7);
  screen_updater_show(u);
  EXPECT_EQ(getpixel(screen, 10, 20), 7);
  EXPECT_EQ(getpixel(screen, 11, 20), 0);
  screen_updater_destroy(u);
}

TEST_F(ScreenUpdaterTest, StretchedFrameFillsOnlyItsRectangle) {
  test_fake_screen(640, 480);
  // Painting the screen 99 shows which pixels the stretched copy writes. At 640x480 the rectangle
  // covers rows 40 to 439, and each frame pixel becomes a 2x2 block.
  clear_to_color(screen, 99);
  ScreenUpdater *u = screen_updater_create(UPDATE_DOUBLE_BUFFER, 320, 200, 8);
  BITMAP *frame = screen_updater_begin(u);
  putpixel(frame, 0, 0, 5);
  screen_updater_show(u);
  EXPECT_EQ(getpixel(screen, 0, 39), 99);  // above the rectangle: untouched
  for (int dy = 0; dy < 2; dy++)
    for (int dx = 0; dx < 2; dx++) EXPECT_EQ(getpixel(screen, dx, 40 + dy), 5);
  EXPECT_EQ(getpixel(screen, 2, 40), 0);
  EXPECT_EQ(getpixel(screen, 0, 440), 99);  // below it
  screen_updater_destroy(u);
}

TEST_F(ScreenUpdaterTest, BeginClearsTheFrame) {
  ScreenUpdater *u = screen_updater_create(UPDATE_DOUBLE_BUFFER, 320, 200, 8);
  BITMAP *frame = screen_updater_begin(u);
  clear_to_color(frame, 3);
  // Double buffering reuses one frame, so a second begin returns the same bitmap, cleared back to
  // 0.
  EXPECT_EQ(screen_updater_begin(u), frame);
  EXPECT_EQ(getpixel(frame, 100, 100), 0);
  screen_updater_destroy(u);
}

TEST_F(ScreenUpdaterTest, PageFlipAlternatesPagesStartingWithTheSecond) {
  test_fake_screen(640, 400);
  ScreenUpdater *u = screen_updater_create(UPDATE_PAGE_FLIP, 320, 200, 8);
  ASSERT_NE(u, nullptr);
  // At 640x400 the pages are screen-sized, not frame-sized. The target starts at page 0, and each
  // begin, not each show, moves to the other page, as the two begins in a row at the end prove.
  ASSERT_EQ(u->page_count, 2);
  EXPECT_EQ(u->pages[0]->w, 640);
  EXPECT_EQ(u->target, u->pages[0]);
  EXPECT_EQ(screen_updater_begin(u), u->pages[1]);
  screen_updater_show(u);
  EXPECT_EQ(screen_updater_begin(u), u->pages[0]);
  EXPECT_EQ(screen_updater_begin(u), u->pages[1]);
  screen_updater_destroy(u);
}

static int video_pages_asked = 0;
static BITMAP *no_video_page(int, int) {
  video_pages_asked++;
  return nullptr;
}

TEST_F(ScreenUpdaterTest, PageThatCannotBeMadeFailsTheCreationButNotTheStretch) {
  test_fake_screen(640, 400);
  // Replacing the driver's hook makes every video page fail. The count shows that creation still
  // asks for the second page after the first has failed, and the stretch rectangle stays set to
  // the full 640x400 even though creation returns null.
  gfx_driver->create_video_bitmap = no_video_page;
  video_pages_asked = 0;
  EXPECT_EQ(screen_updater_create(UPDATE_PAGE_FLIP, 320, 200, 8), nullptr);
  EXPECT_EQ(video_pages_asked, 2);  // the second is asked for after the first failed
  EXPECT_EQ(stretch_to_screen, 1);
  EXPECT_EQ(stretch_w, 640);
  EXPECT_EQ(stretch_h, 400);
}

static BITMAP *page_shown = nullptr;
static int record_shown_page(BITMAP *page) {
  page_shown = page;
  return 0;
}

TEST_F(ScreenUpdaterTest, PageFlipClearsEachPageItBeginsAndShowsItUnstretched) {
  test_fake_screen(640, 400);
  clear_to_color(screen, 99);
  // The driver's show hook records which page is presented, since page flipping shows a page
  // rather than drawing on the screen bitmap.
  gfx_driver->show_video_bitmap = record_shown_page;
  page_shown = nullptr;
  ScreenUpdater *u = screen_updater_create(UPDATE_PAGE_FLIP, 320, 200, 8);
  ASSERT_NE(u, nullptr);
  BITMAP *first = screen_updater_begin(u);
  clear_to_color(first, 4);
  // The second begin moves to the other page; the third comes back to the first page and finds it
  // cleared to 0 again.
  screen_updater_begin(u);
  EXPECT_EQ(screen_updater_begin(u), first);
  EXPECT_EQ(getpixel(first, 600, 300), 0);
  putpixel(first, 0, 0, 5);
  screen_updater_show(u);
  EXPECT_EQ(page_shown, first);
  EXPECT_EQ(getpixel(screen, 0, 0), 99);  // the screen itself is not drawn on
  screen_updater_destroy(u);
}

// The switch keeps the picture, from either method to the other; from any
// other method it does nothing.
TEST_F(ScreenUpdaterTest, SwitchKeepsThePictureBetweenBufferAndPages) {
  gfx_driver->show_video_bitmap = record_shown_page;
  ScreenUpdater *u = screen_updater_create(UPDATE_DOUBLE_BUFFER, 320, 200, 8);
  putpixel(screen_updater_begin(u), 5, 6, 7);
  page_shown = nullptr;
  // The switch takes the updater by address. The pixel drawn in the double buffer must reach the
  // new page, and that page must be presented at once.
  screen_updater_switch(&u, UPDATE_PAGE_FLIP);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->method, UPDATE_PAGE_FLIP);
  EXPECT_EQ(getpixel(u->target, 5, 6), 7);
  EXPECT_EQ(page_shown, u->target);  // presented at once
  screen_updater_switch(&u, UPDATE_DOUBLE_BUFFER);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->method, UPDATE_DOUBLE_BUFFER);
  EXPECT_EQ(getpixel(u->target, 5, 6), 7);
  EXPECT_EQ(getpixel(screen, 5, 6), 7);
  screen_updater_destroy(u);
  // Switching from UPDATE_NONE does nothing, so the pointer comes back unchanged.
  ScreenUpdater *none = screen_updater_create(UPDATE_NONE, 320, 200, 8);
  ScreenUpdater *before = none;
  screen_updater_switch(&none, UPDATE_DOUBLE_BUFFER);
  EXPECT_EQ(none, before);
  screen_updater_destroy(none);
}

TEST_F(ScreenUpdaterTest, UnknownMethodMakesNoPageAndNeverCrashes) {
  // Method 7 is none of the known ones. Creation still succeeds, but with no pages, so begin
  // returns null, and show and destroy, including destroy on null, must simply return.
  ScreenUpdater *u = screen_updater_create(7, 320, 200, 8);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->page_count, 0);
  EXPECT_EQ(screen_updater_begin(u), nullptr);
  screen_updater_show(u);
  screen_updater_destroy(u);
  screen_updater_destroy(nullptr);
}

// Overlay bitmaps of one colour each, 4x4.
static BITMAP *solid(int colour) {
  BITMAP *b = create_bitmap(4, 4);
  clear_to_color(b, colour);
  return b;
}

TEST_F(ScreenUpdaterTest, OnlyOverlaysVisibleAsExactlyOneAreDrawn) {
  ScreenUpdater *u = screen_updater_create(UPDATE_DOUBLE_BUFFER, 320, 200, 8);
  BITMAP *a = solid(11), *b = solid(12), *c = solid(13);
  // Visibility values 0 and 2 are both left out, and only 1 draws. Two frames are checked so that
  // the overlays are shown to be drawn on every show, not just once.
  screen_updater_add_overlay(u, a, 0, 0, 0);
  screen_updater_add_overlay(u, b, 10, 0, 2);
  screen_updater_add_overlay(u, c, 20, 0, 1);
  for (int frame = 0; frame < 2; frame++) {
    screen_updater_begin(u);
    screen_updater_show(u);
    EXPECT_EQ(getpixel(u->target, 0, 0), 0);
    EXPECT_EQ(getpixel(u->target, 10, 0), 0);
    EXPECT_EQ(getpixel(u->target, 20, 0), 13);
  }
  screen_updater_destroy(u);
  // Destroying the updater frees its overlay nodes but not the bitmaps, which still hold their
  // colours and are freed here.
  for (BITMAP *bmp : {a, b, c}) {
    EXPECT_EQ(getpixel(bmp, 0, 0), bmp == a ? 11 : bmp == b ? 12 : 13);  // bitmaps left intact
    destroy_bitmap(bmp);
  }
}

TEST_F(ScreenUpdaterTest, OlderOverlayCoversNewerOneWhereTheyOverlap) {
  ScreenUpdater *u = screen_updater_create(UPDATE_DOUBLE_BUFFER, 320, 200, 8);
  BITMAP *older = solid(11), *newer = solid(12);
  ScreenOverlay *o1 = screen_updater_add_overlay(u, older, 0, 0, 1);
  // Each new overlay goes to the head of the list, and the list is drawn from the head. The older
  // overlay is therefore drawn last and covers columns 2-3 where the two overlap, while column 5
  // shows only the newer one.
  ScreenOverlay *o2 = screen_updater_add_overlay(u, newer, 2, 0, 1);
  screen_updater_begin(u);
  screen_updater_show(u);
  EXPECT_EQ(getpixel(u->target, 3, 0), 11);
  EXPECT_EQ(getpixel(u->target, 5, 0), 12);
  // Removing both overlays, newest first, empties the list.
  screen_updater_remove_overlay(u, o2);
  screen_updater_remove_overlay(u, o1);
  EXPECT_EQ(u->overlays, nullptr);
  screen_updater_destroy(u);
  destroy_bitmap(older);
  destroy_bitmap(newer);
}

TEST_F(ScreenUpdaterTest, RemovingTheMiddleOverlayKeepsTheOthersInOrder) {
  ScreenUpdater *u = screen_updater_create(UPDATE_DOUBLE_BUFFER, 320, 200, 8);
  BITMAP *bmp = solid(11);
  ScreenOverlay *first = screen_updater_add_overlay(u, bmp, 0, 0, 1);
  ScreenOverlay *second = screen_updater_add_overlay(u, bmp, 10, 0, 1);
  ScreenOverlay *third = screen_updater_add_overlay(u, bmp, 20, 0, 1);
  screen_updater_remove_overlay(u, second);
  EXPECT_EQ(u->overlays, third);
  EXPECT_EQ(third->next, first);
  EXPECT_EQ(first->next, nullptr);
  // This node has the same fields as first but was never added. Removing it leaves the list as it
  // was, so removal goes by the node's address.
  ScreenOverlay stranger = {bmp, 0, 0, 1, nullptr};
  screen_updater_remove_overlay(u, &stranger);
  EXPECT_EQ(u->overlays, third);
  EXPECT_EQ(third->next, first);
  screen_updater_begin(u);
  screen_updater_show(u);
  EXPECT_EQ(getpixel(u->target, 0, 0), 11);
  EXPECT_EQ(getpixel(u->target, 10, 0), 0);
  EXPECT_EQ(getpixel(u->target, 20, 0), 11);
  screen_updater_destroy(u);  // frees the two remaining nodes once each
  destroy_bitmap(bmp);
}

TEST_F(ScreenUpdaterTest, MethodNamesByValue) {
  // The names array is indexed by the method's value.
  EXPECT_STREQ(screen_update_method_names[UPDATE_NONE], "NONE");
  EXPECT_STREQ(screen_update_method_names[UPDATE_DOUBLE_BUFFER], "DOUBLE BUFFER");
  EXPECT_STREQ(screen_update_method_names[UPDATE_PAGE_FLIP], "PAGE FLIP");
}
