#include <gtest/gtest.h>

#include "net/frame_pump.h"
#include "shell/game_state.h"
#include "test_support.h"

class FramePumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_allegro_start();
    test_keys_clear();
    test_rest_reset();
    net_mode = NET_MODE_LOCAL;
    watching = FLAG_CLEAR;
  }
  void TearDown() override {
    net_mode = NET_MODE_LOCAL;
    watching = FLAG_CLEAR;
    EXPECT_EQ(test_keys_starved(), 0);
  }
};

TEST_F(FramePumpTest, LocalPumpOnlyPausesTenMilliseconds) {
  ticker_newer_latch = -1;
  key[KEY_PLUS_PAD] = 1;
  frame_pump();
  key[KEY_PLUS_PAD] = 0;
  EXPECT_EQ(test_rest_total_ms(), 10);
  EXPECT_EQ(ticker_newer_latch, -1);  // the latches are not touched
  ticker_newer_latch = 0;
}

TEST_F(FramePumpTest, WaitKeyOrWatchReturnsAWaitingKeyWithoutPumping) {
  test_keys_push_char(KEY_5, '5');
  EXPECT_EQ(wait_key_or_watch(), (KEY_5 << 8) | '5');
  EXPECT_EQ(test_rest_total_ms(), 0);
}

TEST_F(FramePumpTest, WaitKeyOrWatchEndsAfterOnePumpOnceAJoinedMachineWatches) {
  net_mode = NET_MODE_CLIENT;
  watching = FLAG_SET;
  EXPECT_EQ(wait_key_or_watch(), 0);
  EXPECT_EQ(test_rest_total_ms(), 10);
}

TEST_F(FramePumpTest, WatchingMeansNothingToTheHost) {
  net_mode = NET_MODE_HOST;
  watching = FLAG_SET;
  test_keys_push_char(KEY_ENTER, 13);
  EXPECT_EQ(wait_key_or_watch(), (KEY_ENTER << 8) | 13);
}

TEST_F(FramePumpTest, LocalKeyWaitDropsEarlierKeysAndHasNoTimeOut) {
  test_keys_push_early((KEY_A << 8) | 'a');
  test_keys_push_char(KEY_SPACE, ' ');
  int clears = test_keys_clear_calls();
  EXPECT_EQ(wait_key_or_timeout(), (KEY_SPACE << 8) | ' ');
  EXPECT_EQ(test_keys_clear_calls(), clears + 1);
}

TEST_F(FramePumpTest, NetworkKeyWaitGivesUpAfterNinetyTicks) {
  net_mode = NET_MODE_HOST;
  test_keys_push_early((KEY_SPACE << 8) | ' ');  // discarded by the emptying
  EXPECT_EQ(wait_key_or_timeout(), 0);
  EXPECT_GE(tick_counter.load(), NET_KEY_TIMEOUT_TICKS);
  EXPECT_LT(tick_counter.load(), NET_KEY_TIMEOUT_TICKS + 2);
  // 90 ticks at 60 a second is 1.5 s of 10 ms pumps.
  EXPECT_NEAR(test_rest_total_ms(), 1500, 20);
}

TEST_F(FramePumpTest, NetworkKeyWaitReturnsTheKey) {
  net_mode = NET_MODE_CLIENT;
  test_keys_push_char(KEY_SPACE, ' ');
  EXPECT_EQ(wait_key_or_timeout(), (KEY_SPACE << 8) | ' ');
}
