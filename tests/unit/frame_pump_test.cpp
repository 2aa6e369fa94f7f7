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
    test_rest_on_call(nullptr);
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

// With `watching` set and no key, the host and a local game keep pumping:
// the key typed during the fifth pump is what ends the wait.
TEST_F(FramePumpTest, WatchingMeansNothingToTheHost) {
  const int modes[] = {NET_MODE_HOST, NET_MODE_LOCAL};
  for (int mode : modes) {
    SCOPED_TRACE(mode);
    net_mode = mode;
    watching = FLAG_SET;
    test_rest_reset();
    test_rest_on_call([](unsigned int) {
      if (test_rest_calls() == 5) test_keys_push_char(KEY_ENTER, 13);
    });
    EXPECT_EQ(wait_key_or_watch(), (KEY_ENTER << 8) | 13);
    test_rest_on_call(nullptr);
    EXPECT_EQ(test_rest_calls(), 5);  // one 10 ms pause a pump, no network here
    EXPECT_EQ(test_keys_pending(), 0);
  }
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
  EXPECT_GE(tick_counter.load(), 90);
  EXPECT_LT(tick_counter.load(), 92);
  // 90 ticks at 60 a second is 1.5 s of 10 ms pumps.
  EXPECT_NEAR(test_rest_total_ms(), 1500, 20);
}

// The test moves the clock by `step` ticks at each pump (each pump pauses
// once here: no connection): the wait pumps until 90 ticks have been
// counted, so a tick counter of 89 pumps once more and one of 90 stops.
TEST_F(FramePumpTest, NetworkKeyWaitEndsOnceNinetyTicksAreCounted) {
  struct Case {
    int step, pumps;
  };
  const Case cases[] = {{1, 90}, {30, 3}, {45, 2}, {89, 2}, {90, 1}, {200, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.step);
    net_mode = NET_MODE_CLIENT;
    tick_counter.store(5000);  // the wait starts its count from 0 itself
    test_rest_reset();
    test_rest_on_call([&](unsigned int) { tick_counter.fetch_add(c.step); });
    EXPECT_EQ(wait_key_or_timeout(), 0);
    test_rest_on_call(nullptr);
    EXPECT_EQ(test_rest_calls(), c.pumps);
    EXPECT_EQ(tick_counter.load(), c.step * c.pumps);
  }
}

// A key that comes during the pump at tick 89 still counts; the wait ends
// with the first key, without further pumps.
TEST_F(FramePumpTest, NetworkKeyWaitTakesAKeyUpToTheLastTick) {
  struct Case {
    int key_at_pump, pumps;
  };
  const Case cases[] = {{1, 1}, {40, 40}, {90, 90}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key_at_pump);
    net_mode = NET_MODE_HOST;
    test_rest_reset();
    test_rest_on_call([&](unsigned int) {
      tick_counter.fetch_add(1);
      if (test_rest_calls() == c.key_at_pump) test_keys_push_char(KEY_SPACE, ' ');
    });
    EXPECT_EQ(wait_key_or_timeout(), (KEY_SPACE << 8) | ' ');
    test_rest_on_call(nullptr);
    EXPECT_EQ(test_rest_calls(), c.pumps);
    EXPECT_EQ(test_keys_pending(), 0);
  }
}

TEST_F(FramePumpTest, NetworkKeyWaitReturnsTheKey) {
  net_mode = NET_MODE_CLIENT;
  test_keys_push_char(KEY_SPACE, ' ');
  EXPECT_EQ(wait_key_or_timeout(), (KEY_SPACE << 8) | ' ');
}
