#include "net/net_sync.h"

#include "shell/game_state.h"
#include "shell/packetbox.h"
#include "world/army.h"
#include "world/map.h"

// True when the list holds limit armies or more; walks no further.
static bool army_list_full(const Army *list, int limit) {
  int n = 0;
  for (; list && n < limit; list = list->next) n++;
  return n >= limit;
}

void apply_assignment(int lord, PacketBox *box) {
  if (!box || !current_map) return;
  if (lord <= HOST_LORD || lord > lord_count || lord > MAX_LORDS) return;
  int32_t x = packetbox_take_int(box);
  int32_t y = packetbox_take_int(box);
  int32_t dest_x = packetbox_take_int(box);
  int32_t dest_y = packetbox_take_int(box);
  int32_t count = packetbox_take_int(box);
  if (!map_on_map(x, y) || !map_on_map(dest_x, dest_y)) return;
  // A negative count would hand troops to the source.
  if (count < 0) return;
  if (army_list_full(current_map->armies, NET_HOST_ARMY_LIMIT)) return;

  Castle *castle = current_map->cells[y][x].castle;
  Army *source = nullptr;
  int32_t available = 0;
  if (castle) {
    if (castle->owner != lord || castle->troops <= 0) return;
    available = castle->troops;
  } else {
    source = army_find_stationed(current_map->armies, x, y);
    if (!source || source->owner != lord) return;
    available = source->troops;
  }
  int32_t troops = count < available ? count : available;
  if (troops < 0) return;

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
}
