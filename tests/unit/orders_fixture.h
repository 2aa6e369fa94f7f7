// A small game for the orders screen tests: three named lords on an
// all-grass map, with helpers to put castles, armies and terrain on it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "shell/game_state.h"
#include "shell/screen_updater.h"
#include "test_support.h"
#include "test_world.h"
#include "world/map.h"
#include "world/orders.h"

// Resets the globals the orders code reads before each test and checks the key queue after it, so
// no key, flag or map carries from one test to the next.
class OrdersFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    test_allegro_start();
    test_keys_clear();
    test_keys_on_read(nullptr);
    test_clock_virtual(true);
    net_mode = NET_MODE_LOCAL;
    connection_lost = FLAG_CLEAR;
    watching = FLAG_CLEAR;
    move_received = FLAG_CLEAR;
    close_requested.store(0);
    // Tests write key[] directly to hold CTRL or ESC, so a key left down here would reach the next
    // test's screen.
    key[KEY_LCONTROL] = key[KEY_RCONTROL] = key[KEY_ESC] = 0;
    lord_count = 3;
    local_lord = 1;
    // Index 0 owns the neutral castles, whose cell line reads "GORVE'S CASTLE"; lords 1 to 3 are
    // ALICE, BOB and CAROL. The loop reads names[i] up to MAX_LORDS, so it needs MAX_LORDS below
    // five.
    const char *names[] = {"GORVE", "ALICE", "BOB", "CAROL", "DAN"};
    for (int i = 0; i <= MAX_LORDS; i++) {
      snprintf(lords[i].name, sizeof lords[i].name, "%s", names[i]);
      lords[i].quit = FLAG_CLEAR;
      lords[i].done = FLAG_CLEAR;
    }
    current_map = map_create(LEVEL_NO_TERRAIN);
    ASSERT_NE(current_map, nullptr);
    frame = create_bitmap(LOGICAL_WIDTH, LOGICAL_HEIGHT);
  }

  void TearDown() override {
    test_keys_on_read(nullptr);
    key[KEY_LCONTROL] = key[KEY_RCONTROL] = key[KEY_ESC] = 0;
    map_destroy(current_map);
    current_map = nullptr;
    destroy_bitmap(frame);
    net_mode = NET_MODE_LOCAL;
    // Fails a test that queued keys it never consumed, or for which test_keys_starved counts
    // anything.
    EXPECT_EQ(test_keys_starved(), 0);
    EXPECT_EQ(test_keys_pending(), 0);
    test_keys_clear();
  }

 public:
  Castle *add_castle(int x, int y, int owner, int troops, int levy = 5) {
    return test_put_castle(current_map, x, y, owner, troops, levy);
  }

  // Position and destination are equal, so the army has nowhere to march; the tests expect
  // army_new to put it at the head of the list.
  Army *add_army(int x, int y, int owner, int troops, bool standing) {
    Army *a = army_new(&current_map->armies);
    a->x = a->dest_x = x;
    a->y = a->dest_y = y;
    a->owner = owner;
    a->troops = troops;
    a->stationed = standing ? FLAG_SET : 0;
    return a;
  }

  void set_terrain(int x, int y, int terrain) { current_map->cells[y][x].terrain = terrain; }

  // The 10000 bound turns a list that loops on itself into a wrong count instead of a hung test.
  int army_count() {
    int n = 0;
    for (Army *a = current_map->armies; a && n < 10000; a = a->next) n++;
    return n;
  }

  // Every troop on the map, in castles and armies alike.
  int total_troops() {
    int n = 0;
    for (Castle *c = current_map->castles; c; c = c->next) n += c->troops;
    for (Army *a = current_map->armies; a; a = a->next) n += a->troops;
    return n;
  }

  // Every call returns the same cleared and redrawn frame, so a later draw replaces what an
  // earlier caller read.
  BITMAP *draw(const OrdersScreen &s) {
    clear_bitmap(frame);
    orders_draw(&s, frame);
    return frame;
  }

  BITMAP *frame = nullptr;
};

// Scancode in the high byte, character left zero: KEY_SPACE gives KEY_SPACE << 8.
inline int scan_key(int scancode) { return scancode << 8; }

inline void press(OrdersScreen *s, int scancode, int times = 1) {
  for (int i = 0; i < times; i++) orders_handle_key(s, scan_key(scancode));
}

inline void push_enter() { test_keys_push_char(KEY_ENTER, 13); }
inline void push_escape() { test_keys_push_char(KEY_ESC, 27); }
inline void push_quit_yes() {
  push_escape();
  test_keys_push_text("y");
  push_enter();
}

// Holds a CTRL key for a while from another thread, as a player would.
inline std::thread hold_ctrl_later(int key_index, int after_ms, int for_ms) {
  return std::thread([=] {
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
    key[key_index] = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(for_ms));
    key[key_index] = 0;
  });
}
