#include "world/orders_phase.h"

#include <allegro.h>

#include "net/frame_pump.h"
#include "net/net_send.h"
#include "shell/game_state.h"
#include "world/map.h"
#include "world/orders.h"

constexpr int ORDERS_PHASE_GO_ON = 0;
constexpr int ORDERS_PHASE_END = -1;

// The lords take turns at the one keyboard.
static int orders_phase_local() {
  int last = lord_count < MAX_LORDS ? lord_count : MAX_LORDS;
  for (int lord = 1; lord <= last; lord++) {
    if (lord_orders(lord) == ORDERS_QUIT) return ORDERS_PHASE_END;
  }
  return ORDERS_PHASE_GO_ON;
}

// The host sends the turn start, gives lord 1's orders and announces their end.
static int orders_phase_host() {
  send_castles(nullptr);
  if (current_map && current_map->armies) send_armies();
  send_move();
  bool host_counted = lords[HOST_LORD].quit == FLAG_CLEAR;
  if (lord_orders(HOST_LORD) == ORDERS_QUIT) return ORDERS_PHASE_END;
  lords[HOST_LORD].done = FLAG_SET;
  send_done_for(HOST_LORD);
  if (host_counted) lords_pending -= 1;
  return ORDERS_PHASE_GO_ON;
}

// A joined machine waits for "MOVE", gives its lord's orders and says it is done.
static int orders_phase_joined() {
  for (;;) {
    if (key[KEY_ESC] && !move_received) return ORDERS_PHASE_END;
    if (move_received) break;
    frame_pump();
  }
  move_received = FLAG_CLEAR;
  int result = lord_orders(local_lord);
  send_done();
  if (local_lord >= 1 && local_lord <= MAX_LORDS) lords[local_lord].done = FLAG_SET;
  return result == ORDERS_QUIT ? ORDERS_PHASE_END : ORDERS_PHASE_GO_ON;
}

int orders_phase() {
  if (net_mode == NET_MODE_HOST) return orders_phase_host();
  if (net_mode == NET_MODE_CLIENT) return orders_phase_joined();
  return orders_phase_local();
}
