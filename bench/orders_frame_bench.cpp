// The cost of one orders-screen frame (map, texts, marks, stretch to a
// 640x400 screen) next to a bare clear and stretch of the same frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "shell/game_state.h"
#include "shell/screen_updater.h"
#include "test_support.h"
#include "world/map.h"
#include "world/orders.h"

// A level 3 map of four lords with marching armies under the cursor.
static void bench_game_start() {
  static bool started = false;
  if (started) return;
  started = true;
  test_allegro_start();
  test_fake_screen(640, 400);
  screen_updater_destroy(screen_updater);
  screen_updater = screen_updater_create(UPDATE_DOUBLE_BUFFER, LOGICAL_WIDTH, LOGICAL_HEIGHT, 8);
  const char *names[] = {"GORVE", "ALICE", "BOB", "CAROL", "DAN"};
  for (int i = 0; i <= MAX_LORDS; i++) snprintf(lords[i].name, sizeof lords[i].name, "%s", names[i]);
  srand(7);
  current_map = map_create(LEVEL_HILLS_AND_FORESTS);
  map_place_castles(current_map, 4, 30);
  for (int i = 0; i < 12; i++) {
    Army *a = army_new(&current_map->armies);
    a->x = a->dest_x = 9;
    a->y = a->dest_y = 9;
    a->owner = 1;
    a->troops = 10 + i;
    a->stationed = 0;
  }
  current_map->cells[9][9].terrain = TERRAIN_GRASS;
}

static void BM_OrdersFrame(benchmark::State &state) {
  bench_game_start();
  OrdersScreen screen;
  orders_screen_init(&screen, 1);
  screen.order_state = ORDERS_POSITIONING;
  screen.dest_x = 12;
  screen.dest_y = 4;
  if (stretch_to_screen != 1) state.SkipWithError("the frame is not stretched");
  for (auto _ : state) orders_draw_frame(&screen);
}
BENCHMARK(BM_OrdersFrame)->Unit(benchmark::kMicrosecond);

static void BM_BareFrame(benchmark::State &state) {
  bench_game_start();
  for (auto _ : state) {
    screen_updater_begin(screen_updater);
    screen_updater_show(screen_updater);
  }
}
BENCHMARK(BM_BareFrame)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
