/*
 * Checks the network status panel, an 8x32 bitmap shown as an overlay at (312, 8) on the shared
 * screen updater, with one 8x8 cell per lord. Drawing reads the lord table, the lord count, the
 * net mode and the test clock, which setup fixes at 700. The frame pump redraws the panel only
 * outside local games. Destroy removes the overlay and may be called again.
 */
#include <gtest/gtest.h>

#include "net/frame_pump.h"
#include "net/status_panel.h"
#include "net_loopback.h"
#include "shell/game_state.h"
#include "shell/screen_updater.h"
#include "test_support.h"

class StatusPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_allegro_start();
    test_time_set(700);
    for (Lord &l : lords) l = Lord{};
    lord_count = 0;
    status_panel_create();
    ASSERT_NE(status_bitmap, nullptr);
  }
  void TearDown() override {
    status_panel_destroy();
    lord_count = 0;
    net_mode = NET_MODE_LOCAL;
    test_time_set(0);
  }
  // The lord's cell: glyph c in fg on bg.
  bool cell(int lord, int c, int fg, int bg) {
    return test_cell_is_glyph(status_bitmap, 0, 8 * (lord - 1), c, fg, bg);
  }
  bool cell_solid(int lord, int colour) {
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++)
        if (getpixel(status_bitmap, x, 8 * (lord - 1) + y) != colour) return false;
    return true;
  }
};

TEST_F(StatusPanelTest, PanelIsABlankOverlayAtTheRightEdge) {
  EXPECT_EQ(status_bitmap->w, 8);
  EXPECT_EQ(status_bitmap->h, 32);
  ASSERT_NE(status_overlay, nullptr);
  EXPECT_EQ(status_overlay->bitmap, status_bitmap);
  EXPECT_EQ(status_overlay->x, 312);
  EXPECT_EQ(status_overlay->y, 8);
  EXPECT_EQ(status_overlay->visible, 1);
  status_panel_draw();  // no roster yet: nothing drawn
  for (int lord = 1; lord <= 4; lord++) EXPECT_TRUE(cell_solid(lord, 0)) << lord;
}

TEST_F(StatusPanelTest, EachLordsStateShowsInItsCell) {
  lord_count = 4;
  // Each cell's background is the lord's colour: 5, 6 and 8 for lords 1, 2 and 4. Heard in the
  // current second shows '*', done fills the cell, and quit shows '-' in 7 on 0 whatever done
  // says. Anything older shows '-'.
  lords[1].last_heard = 700;                     // heard this second
  lords[2].done = FLAG_SET;                      // done
  lords[2].last_heard = 700;
  lords[3].quit = FLAG_SET;                      // quit wins over done
  lords[3].done = FLAG_SET;
  lords[4].last_heard = 699;                     // heard a second ago
  status_panel_draw();
  EXPECT_TRUE(cell(1, '*', 0, 5));
  EXPECT_TRUE(cell_solid(2, 6));
  EXPECT_TRUE(cell(3, '-', 7, 0));
  EXPECT_TRUE(cell(4, '-', 0, 8));
  // One second later, lord 1's last word is no longer current, so its star turns into a dash.
  test_time_set(701);
  status_panel_draw();
  EXPECT_TRUE(cell(1, '-', 0, 5));
}

TEST_F(StatusPanelTest, CellsBeyondTheLordCountStayBlank) {
  lord_count = 2;
  lords[3].last_heard = 700;
  status_panel_draw();
  EXPECT_TRUE(cell(1, '-', 0, 5));
  EXPECT_TRUE(cell(2, '-', 0, 6));
  EXPECT_TRUE(cell_solid(3, 0));
  EXPECT_TRUE(cell_solid(4, 0));
}

TEST_F(StatusPanelTest, FlagsCountOnlyWhenExactlySet) {
  lord_count = 1;
  // Only the exact FLAG_SET value counts, so 1 leaves the lord shown as a plain '-'.
  lords[1].done = 1;  // not -1
  lords[1].quit = 1;
  status_panel_draw();
  EXPECT_TRUE(cell(1, '-', 0, 5));
}

TEST_F(StatusPanelTest, FramePumpRedrawsThePanelInANetworkGame) {
  lord_count = 1;
  net_mode = NET_MODE_LOCAL;
  frame_pump();
  EXPECT_TRUE(cell_solid(1, 0));
  net_mode = NET_MODE_HOST;
  frame_pump();
  EXPECT_TRUE(cell(1, '-', 0, 5));
}

TEST_F(StatusPanelTest, DestroyTakesTheOverlayAwayAndMayRunTwice) {
  ScreenOverlay *o = status_overlay;
  status_panel_destroy();
  EXPECT_EQ(status_bitmap, nullptr);
  for (ScreenOverlay *p = screen_updater->overlays; p; p = p->next) EXPECT_NE(p, o);
  // A later overlay (whose node may well sit where the panel's was) is not
  // taken for the panel's by a second destroy.
  BITMAP *other = create_bitmap(4, 4);
  ScreenOverlay *later = screen_updater_add_overlay(screen_updater, other, 0, 0, 1);
  // The second destroy must not remove an overlay that was added after the first.
  status_panel_destroy();
  EXPECT_EQ(screen_updater->overlays, later);
  screen_updater_remove_overlay(screen_updater, later);
  destroy_bitmap(other);
  // Drawing after destroy must return quietly, and the final create leaves teardown a panel to
  // destroy.
  status_panel_draw();
  status_panel_create();
}

TEST_F(StatusPanelTest, PanelShowsOnEveryPresentedFrame) {
  lord_count = 1;
  status_panel_draw();
  BITMAP *frame = screen_updater_begin(screen_updater);
  clear_to_color(frame, 2);
  screen_updater_show(screen_updater);
  EXPECT_TRUE(test_cell_is_glyph(screen_updater->target, 312, 8, '-', 0, 5));
  // Column 311 lies just left of the panel, so it keeps the frame's colour 2.
  EXPECT_EQ(test_pixel(screen_updater->target, 311, 8), 2);
}
