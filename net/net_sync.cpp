#include "net/net_sync.h"

#include <enet/enet.h>

#include "shell/game_state.h"
#include "shell/packetbox.h"
#include "world/army.h"
#include "world/map.h"

constexpr int HOST_ORDERS_CLOSED = 0;  // before a game's first "MOVE", and after the grace
constexpr int HOST_ORDERS_OPEN = 1;    // from "MOVE" to the turn's first "WTCH"
constexpr int HOST_ORDERS_GRACE = 2;   // from that "WTCH" for LATE_ORDER_GRACE_MS

// What the host knows of the turn's orders.
struct HostOrders {
  int32_t phase;
  uint32_t watch_ms;  // when the turn's first "WTCH" went out
  int32_t taken[MAX_LORDS + 1];  // orders taken from each lord this turn
  int32_t battle;  // FLAG_SET while a battle is fought on (battle_x, battle_y)
  int32_t battle_x;
  int32_t battle_y;
};

static HostOrders host_orders;

// ENet's millisecond clock.
static uint32_t host_orders_enet_clock() { return enet_time_get(); }

uint32_t (*host_orders_clock)() = host_orders_enet_clock;

void host_orders_reset() { host_orders = HostOrders{}; }

void host_orders_open() {
  host_orders.phase = HOST_ORDERS_OPEN;
  for (int32_t &n : host_orders.taken) n = 0;
}

void host_orders_watch() {
  if (host_orders.phase != HOST_ORDERS_OPEN) return;
  host_orders.phase = HOST_ORDERS_GRACE;
  host_orders.watch_ms = host_orders_clock();
}

void host_orders_battle(int x, int y) {
  host_orders.battle = FLAG_SET;
  host_orders.battle_x = x;
  host_orders.battle_y = y;
}

void host_orders_battle_over() { host_orders.battle = FLAG_CLEAR; }

// True while the turn takes orders at all: open, or within the grace.
static bool host_orders_window() {
  if (host_orders.phase == HOST_ORDERS_OPEN) return true;
  if (host_orders.phase != HOST_ORDERS_GRACE) return false;
  // Unsigned, so that the clock's wrap changes nothing.
  if (host_orders_clock() - host_orders.watch_ms < LATE_ORDER_GRACE_MS) return true;
  host_orders.phase = HOST_ORDERS_CLOSED;
  return false;
}

// True when the turn takes an order of the lord now: it is not done or out,
// and has its count left.
static bool host_orders_take(int lord) {
  if (lords[lord].done || lords[lord].quit) return false;
  if (host_orders.taken[lord] >= LORD_ORDERS_PER_TURN) return false;
  return host_orders_window();
}

// True when the cell is that of the battle being fought.
static bool host_orders_on_battle(int x, int y) {
  return host_orders.battle && x == host_orders.battle_x && y == host_orders.battle_y;
}

void apply_assignment(int lord, PacketBox *box) {
  if (!box || !current_map) return;
  if (lord <= HOST_LORD || lord > lord_count || lord > MAX_LORDS) return;
  if (!host_orders_take(lord)) return;
  int32_t x = packetbox_take_int(box);
  int32_t y = packetbox_take_int(box);
  int32_t dest_x = packetbox_take_int(box);
  int32_t dest_y = packetbox_take_int(box);
  int32_t count = packetbox_take_int(box);
  if (!map_on_map(x, y) || !map_on_map(dest_x, dest_y)) return;
  // No army of no troops; a negative count would hand troops to the source.
  if (count < 1) return;
  // The armies fighting there, and the castle, keep their troops.
  if (host_orders_on_battle(x, y)) return;
  if (army_list_holds(current_map->armies, GAME_ARMY_LIMIT)) return;

  Castle *castle = current_map->cells[y][x].castle;
  Army *source = nullptr;
  int32_t available = 0;
  if (castle) {
    if (castle->owner != lord || castle->troops <= 0) return;
    available = castle->troops;
  } else {
    source = army_find_stationed(current_map->armies, x, y);
    if (!source || source->owner != lord || source->troops <= 0) return;
    available = source->troops;
  }
  int32_t troops = count < available ? count : available;

  // Made before anything is taken, so a failed allocation changes nothing.
  Army *army = army_new(&current_map->armies);
  if (!army) return;
  if (castle) {
    castle->troops -= troops;
  } else {
    source->troops -= troops;
    if (source->troops == 0) army_remove(&current_map->armies, source);
  }
  army->x = x;
  army->y = y;
  army->dest_x = dest_x;
  army->dest_y = dest_y;
  army->owner = lord;
  army->troops = troops;
  army->stationed = FLAG_CLEAR;
  army->moves_left = ARMY_MOVES_PER_TURN;
  host_orders.taken[lord] += 1;
}
