/*
 * Exercises the message ticker, a 320x8 strip kept as a screen overlay at the bottom of the
 * screen, against a clock the fixture sets by hand. Added messages form a history: the first shows
 * at once, later ones wait as a backlog that an update advances after more than three seconds, and
 * the last one shown hides after more than ten. message_ticker_older and message_ticker_newer
 * browse that history and pause the timer away from the newest, while frame_pump turns the keypad
 * minus and plus keys into those calls through two latches. Without a ticker, every call is
 * expected to do nothing.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/frame_pump.h"
#include "net/message_ticker.h"
#include "net_loopback.h"
#include "shell/game_state.h"
#include "shell/screen_updater.h"
#include "test_support.h"

class MessageTickerTest : public ::testing::Test {
 protected:
  // Every test starts at time 5000 with a fresh ticker. TearDown destroys it, resets the clock and
  // returns net_mode to local for the tests that change it.
  void SetUp() override {
    test_allegro_start();
    now = 5000;
    test_time_set(now);
    message_ticker_create();
    ASSERT_NE(message_ticker, nullptr);
  }
  void TearDown() override {
    message_ticker_destroy();
    test_time_set(0);
    net_mode = NET_MODE_LOCAL;
  }
  // Moves both the fixture's copy and the test clock.
  void at(long t) {
    now = t;
    test_time_set(t);
  }
  BITMAP *strip() { return message_ticker->strip; }
  // The shown text as the strip draws it, in the lord's colour.
  std::string shown_text(int lord, int n) { return test_read_text(strip(), 8, 0, n, lord + 4); }
  // The older mark is a '-' at x=0 and the newer mark a '+' at x=312. Each is drawn in the colour
  // of its neighbouring message's lord plus 4, over colour 0.
  bool older_mark(int colour) { return test_cell_is_glyph(strip(), 0, 0, '-', colour, 0); }
  bool newer_mark(int colour) { return test_cell_is_glyph(strip(), 312, 0, '+', colour, 0); }
  bool blank() { return strip_all(0); }
  // True only when every pixel of the 320x8 strip has colour c.
  bool strip_all(int c) {
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 320; x++)
        if (getpixel(strip(), x, y) != c) return false;
    return true;
  }
  // A null result means the strip is blank.
  const char *shown() { return message_ticker->shown ? message_ticker->shown->text : nullptr; }

  long now = 0;
};

TEST_F(MessageTickerTest, StripIsAnOverlayAtTheBottom) {
  ScreenOverlay *o = message_ticker->overlay;
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->bitmap, strip());
  EXPECT_EQ(o->x, 0);
  EXPECT_EQ(o->y, 192);
  EXPECT_EQ(o->visible, 1);
  EXPECT_EQ(strip()->w, 320);
  EXPECT_EQ(strip()->h, 8);
  EXPECT_TRUE(blank());
  EXPECT_EQ(message_ticker->auto_advance, FLAG_SET);
}

TEST_F(MessageTickerTest, FirstMessageShowsAtOnceAndHidesAfterTenSeconds) {
  message_ticker_add(1, "HELLO");
  EXPECT_STREQ(shown(), "HELLO");
  EXPECT_EQ(message_ticker->shown->shown_at, 5000);
  EXPECT_EQ(shown_text(1, 5), "HELLO");
  EXPECT_FALSE(older_mark(5));
  EXPECT_FALSE(newer_mark(5));
  // shown_at is 5000, so at 5010 exactly ten seconds have passed and the message stays; it hides
  // only at 5011.
  at(5010);
  message_ticker_update();
  EXPECT_STREQ(shown(), "HELLO");
  at(5011);
  message_ticker_update();
  EXPECT_EQ(shown(), nullptr);
  EXPECT_TRUE(blank());
}

TEST_F(MessageTickerTest, BacklogAdvancesAfterThreeSecondsWithMarksInTheirColours) {
  message_ticker_add(1, "ONE");
  message_ticker_add(2, "TWO");
  message_ticker_add(4, "THREE");
  EXPECT_STREQ(shown(), "ONE");
  // The newer mark's colour 6 comes from TWO, added by lord 2.
  EXPECT_TRUE(newer_mark(6));
  EXPECT_FALSE(older_mark(5));
  at(5003);
  message_ticker_update();
  EXPECT_STREQ(shown(), "ONE");
  // Advancing needs more than three seconds. 5003 keeps ONE, while 5004 moves on and restamps, so
  // THREE follows at 5008 and hides only at 5019.
  at(5004);
  message_ticker_update();
  EXPECT_STREQ(shown(), "TWO");
  EXPECT_EQ(shown_text(2, 3), "TWO");
  EXPECT_TRUE(older_mark(5));
  EXPECT_TRUE(newer_mark(8));
  at(5008);
  message_ticker_update();
  EXPECT_STREQ(shown(), "THREE");
  EXPECT_TRUE(older_mark(6));
  // THREE is the newest, so no newer mark remains.
  EXPECT_FALSE(newer_mark(8));
  at(5018);
  message_ticker_update();
  EXPECT_STREQ(shown(), "THREE");
  at(5019);
  message_ticker_update();
  EXPECT_EQ(shown(), nullptr);
}

TEST_F(MessageTickerTest, MessageArrivingLateMovesTheStripOnInTheSameCall) {
  message_ticker_add(3, "OLD");
  at(5004);
  // Adding at 5004, four seconds after OLD appeared, advances straight to NEW and stamps it with
  // the current time.
  message_ticker_add(3, "NEW");
  EXPECT_STREQ(shown(), "NEW");
  EXPECT_EQ(message_ticker->shown->shown_at, 5004);
}

TEST_F(MessageTickerTest, BrowsingBackStopsTheTimerUntilTheNewestIsBack) {
  message_ticker_add(1, "A");
  message_ticker_add(2, "B");
  message_ticker_add(3, "C");
  at(5100);
  message_ticker_update();  // B
  at(5200);
  message_ticker_update();  // C
  at(5300);
  message_ticker_update();  // hidden
  ASSERT_EQ(shown(), nullptr);
  message_ticker_older();  // blank: the newest, timer on
  EXPECT_STREQ(shown(), "C");
  EXPECT_EQ(message_ticker->auto_advance, FLAG_SET);
  EXPECT_TRUE(older_mark(6));
  message_ticker_older();
  EXPECT_STREQ(shown(), "B");
  EXPECT_EQ(message_ticker->auto_advance, FLAG_CLEAR);
  message_ticker_older();
  message_ticker_older();  // stays at the oldest, re-stamped
  EXPECT_STREQ(shown(), "A");
  at(5400);
  message_ticker_older();
  // Browsing restamps shown_at even when it cannot move.
  EXPECT_EQ(message_ticker->shown->shown_at, 5400);
  at(6000);
  message_ticker_update();  // stopped: stays
  EXPECT_STREQ(shown(), "A");
  message_ticker_add(4, "D");  // a new message does not change a browsing strip
  EXPECT_STREQ(shown(), "A");
  message_ticker_newer();
  message_ticker_newer();
  message_ticker_newer();
  EXPECT_STREQ(shown(), "D");
  // Reaching the newest again turns auto_advance back on.
  EXPECT_EQ(message_ticker->auto_advance, FLAG_SET);
  at(6005);
  message_ticker_newer();  // at the newest: re-stamped, ten more seconds
  at(6015);
  message_ticker_update();
  EXPECT_STREQ(shown(), "D");
  at(6016);
  message_ticker_update();
  EXPECT_EQ(shown(), nullptr);
}

TEST_F(MessageTickerTest, PlusOnABlankStripShowsTheNewest) {
  message_ticker_add(1, "A");
  message_ticker_add(2, "B");
  at(5100);
  message_ticker_update();  // B
  at(5200);
  message_ticker_update();  // hidden
  ASSERT_EQ(shown(), nullptr);
  // newer on a blank strip shows the newest at the current time and keeps the timer on. Its older
  // mark in colour 5 points to A from lord 1.
  message_ticker_newer();
  EXPECT_STREQ(shown(), "B");
  EXPECT_EQ(message_ticker->shown->shown_at, 5200);
  EXPECT_EQ(message_ticker->auto_advance, FLAG_SET);
  EXPECT_TRUE(older_mark(5));
}

TEST_F(MessageTickerTest, BrowsingWithoutMessagesDoesNothing) {
  message_ticker_older();
  message_ticker_newer();
  EXPECT_EQ(shown(), nullptr);
  EXPECT_EQ(message_ticker->auto_advance, FLAG_SET);
  EXPECT_TRUE(blank());
}

TEST_F(MessageTickerTest, LongTextIsCutAndFillsTheStrip) {
  std::string text(50, 'X');
  message_ticker_add(4, text.c_str());
  // 50 characters are cut to 39, which at 8 pixels each, starting at x=8, run to x=320, the
  // strip's full width.
  EXPECT_EQ(std::string(shown()), std::string(39, 'X'));
  EXPECT_EQ(shown_text(4, 39), std::string(39, 'X'));
  message_ticker_add(1, "NEXT");
  // The newer-mark covers the last character.
  EXPECT_TRUE(newer_mark(5));
}

TEST_F(MessageTickerTest, WithoutAStripMessagesAreDropped) {
  message_ticker_destroy();
  int overlays = 0;
  for (ScreenOverlay *p = screen_updater->overlays; p; p = p->next) overlays++;
  message_ticker_add(1, "LOST");
  message_ticker_add(2, "GONE");
  at(5004);
  message_ticker_update();
  message_ticker_older();
  message_ticker_newer();
  // With no ticker, every entry point must return without drawing or registering anything.
  message_ticker_redraw();
  at(5020);
  message_ticker_update();
  EXPECT_EQ(message_ticker, nullptr);
  // Nothing was put on the screen: no overlay, and a presented frame keeps
  // its bottom line as drawn.
  int overlays_after = 0;
  for (ScreenOverlay *p = screen_updater->overlays; p; p = p->next) overlays_after++;
  EXPECT_EQ(overlays_after, overlays);
  // A frame filled with colour 9 and shown must keep rows 192 to 199 unchanged, since no strip is
  // laid over it.
  clear_to_color(screen_updater_begin(screen_updater), 9);
  screen_updater_show(screen_updater);
  int others = 0;
  for (int y = 192; y < 200; y++)
    for (int x = 0; x < 320; x++) others += getpixel(screen_updater->target, x, y) != 9;
  EXPECT_EQ(others, 0);
  // Destroying with no ticker is tolerated.
  message_ticker_destroy();
  // A strip made afterwards starts empty: the dropped messages are not kept.
  message_ticker_create();
  ASSERT_NE(message_ticker, nullptr);
  EXPECT_EQ(message_ticker->newest, nullptr);
  EXPECT_EQ(shown(), nullptr);
  EXPECT_TRUE(blank());
  message_ticker_older();
  EXPECT_EQ(shown(), nullptr);
  message_ticker_add(3, "NEW");
  EXPECT_STREQ(shown(), "NEW");
  // The history holds only NEW, so neither older-mark colour appears.
  EXPECT_EQ(message_ticker->newest->older, nullptr);
  EXPECT_FALSE(older_mark(5));
  EXPECT_FALSE(older_mark(6));
}

TEST_F(MessageTickerTest, DestroyTakesTheOverlayAway) {
  ScreenOverlay *o = message_ticker->overlay;
  message_ticker_add(1, "X");
  message_ticker_destroy();
  // The old overlay must be gone from screen_updater's list.
  for (ScreenOverlay *p = screen_updater->overlays; p; p = p->next) EXPECT_NE(p, o);
  // A fresh ticker is made before TearDown destroys it again.
  message_ticker_create();
}

// The keypad through the frame pump: one step per press, plus before minus.
TEST_F(MessageTickerTest, FramePumpStepsOncePerPress) {
  net_mode = NET_MODE_CLIENT;  // no connection: the pump's poll only pauses
  // Both latches start cleared.
  ticker_newer_latch = ticker_older_latch = 0;
  message_ticker_add(1, "A");
  message_ticker_add(2, "B");
  message_ticker_add(3, "C");
  key[KEY_MINUS_PAD] = 1;
  for (int i = 0; i < 5; i++) frame_pump();
  EXPECT_STREQ(shown(), "A");  // A had no older one; held minus steps once: stays at A
  key[KEY_MINUS_PAD] = 0;
  key[KEY_PLUS_PAD] = 1;
  for (int i = 0; i < 5; i++) frame_pump();
  EXPECT_STREQ(shown(), "B");
  // While plus is held the latch stays -1, so five frames step only once. Releasing sets it back
  // to 0, and the next press steps again.
  EXPECT_EQ(ticker_newer_latch, -1);
  key[KEY_PLUS_PAD] = 0;
  frame_pump();
  EXPECT_EQ(ticker_newer_latch, 0);
  key[KEY_PLUS_PAD] = 1;
  frame_pump();
  EXPECT_STREQ(shown(), "C");
  // Both at once: newer first, then older.
  key[KEY_PLUS_PAD] = 0;
  frame_pump();
  key[KEY_PLUS_PAD] = key[KEY_MINUS_PAD] = 1;
  // newer at the newest, C, only restamps it; then older moves to B.
  frame_pump();
  EXPECT_STREQ(shown(), "B");
  key[KEY_PLUS_PAD] = key[KEY_MINUS_PAD] = 0;
  // Releasing both keys lets the latches clear before TearDown.
  frame_pump();
}

TEST_F(MessageTickerTest, FramePumpLeavesTheKeysAloneWithoutAStrip) {
  net_mode = NET_MODE_HOST;
  message_ticker_destroy();
  ticker_newer_latch = -1;
  ticker_older_latch = 0;
  frame_pump();  // key up, but the latch keeps its value while there is no strip
  EXPECT_EQ(ticker_newer_latch, -1);
  // Clears the latch and remakes the ticker, so TearDown and the following tests start from the
  // usual state.
  ticker_newer_latch = 0;
  message_ticker_create();
}

TEST_F(MessageTickerTest, FramePumpRunsTheTimer) {
  net_mode = NET_MODE_CLIENT;
  message_ticker_add(1, "A");
  at(5011);
  // frame_pump runs the ticker's update, so eleven seconds after A appeared the strip goes blank.
  frame_pump();
  EXPECT_EQ(shown(), nullptr);
}
