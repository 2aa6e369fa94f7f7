/*
 * Carries the map from the host to joined machines and runs the start of each role. The host asks
 * for the roster, waits for lords, builds and places a map, and sends it as one "MAP " box. The
 * box holds two ints of two-bit terrain codes per row, then a castle count and an owner, x and y
 * for each castle. A joined machine waits for its roster and lord, then for current_map, which
 * receive_map fills from that box. A wait that ends without lords, or without a map, exits the
 * program.
 */
#include "net/net_game.h"

#include <allegro.h>

#include <cstdlib>

#include "net/frame_pump.h"
#include "net/message_ticker.h"
#include "net/net_sync.h"
#include "net/net_wire.h"
#include "net/status_panel.h"
#include "shell/game_state.h"
#include "shell/packetbox.h"
#include "world/army.h"
#include "world/map.h"

constexpr int MAP_CODE_MASK = 3;

// The two-bit code of a cell: its terrain above grass.
static uint32_t map_cell_code(const Map *map, int x, int y) {
  // Only grass and the three terrains after it survive the mask; a terrain five above grass would
  // be sent as 1.
  return static_cast<uint32_t>(map->cells[y][x].terrain - TERRAIN_GRASS) & MAP_CODE_MASK;
}

void map_encode_row(const Map *map, int y, int32_t *high, int32_t *low) {
  uint32_t hi = 0;
  // Column 0 fills bits 31-30 of high, column 1 fills bits 29-28, and so on.
  for (int c = 0; c < MAP_HIGH_COLUMNS; c++) hi |= map_cell_code(map, c, y) << (30 - 2 * c);
  uint32_t lo = 0;
  for (int c = MAP_HIGH_COLUMNS; c < MAP_SIZE; c++) {
    // The remaining columns fill low from the other end, so the last column sits in bits 1-0 and
    // the one before it in bits 3-2.
    lo |= map_cell_code(map, c, y) << (2 * (MAP_SIZE - 1 - c));
  }
  *high = static_cast<int32_t>(hi);
  *low = static_cast<int32_t>(lo);
}

PacketBox *map_message_build(const Map *map) {
  PacketBox *box = packetbox_new("MAP ");
  // A null map still gives a box with only the tag, and a null box is returned as is.
  if (!box || !map) return box;
  for (int y = 0; y < MAP_SIZE; y++) {
    int32_t high = 0, low = 0;
    map_encode_row(map, y, &high, &low);
    packetbox_add_int(box, high, 32);
    packetbox_add_int(box, low, 32);
  }
  int count = 0;
  for (const Castle *c = map->castles; c; c = c->next) count++;
  packetbox_add_int(box, count, 8);
  for (const Castle *c = map->castles; c; c = c->next) {
    packetbox_add_int(box, c->owner, 8);
    packetbox_add_int(box, c->x, 8);
    packetbox_add_int(box, c->y, 8);
  }
  return box;
}

static void map_decode_row(Map *map, int y, uint32_t high, uint32_t low) {
  for (int c = 0; c < MAP_SIZE; c++) {
    // The same shifts as map_encode_row, so each column reads back the two bits it was packed
    // into.
    uint32_t code = c < MAP_HIGH_COLUMNS ? high >> (30 - 2 * c) : low >> (2 * (MAP_SIZE - 1 - c));
    MapCell *cell = &map->cells[y][c];
    cell->terrain = TERRAIN_GRASS + static_cast<int32_t>(code & MAP_CODE_MASK);
    cell->x = c;
    cell->y = y;
    // Castle links are cleared here; map_decode_castles sets those that arrive.
    cell->castle = nullptr;
  }
}

// Takes the castle records; one a cell at most, and only those that name a
// cell of the map and a row of the lords table.
static void map_decode_castles(Map *map, PacketBox *box) {
  int32_t count = packetbox_take_int(box);
  // The loop uses up three ints a record, so a count larger than the records sent stops once none
  // are left.
  int left = net_box_ints_left(box);
  for (int32_t i = 0; i < count && left > 0; i++, left -= 3) {
    int32_t owner = packetbox_take_int(box);
    int32_t x = packetbox_take_int(box);
    int32_t y = packetbox_take_int(box);
    // For example, two records naming the same cell keep only the first, and an unknown owner or
    // an off-map cell is skipped.
    if (!net_lord_valid(owner) || !map_on_map(x, y) || map->cells[y][x].castle) continue;
    Castle *castle = castle_new(&map->castles);
    // If a castle cannot be made, decoding stops; the castles already made stay on the map.
    if (!castle) return;
    castle->levy = -1;
    castle->troops = -1;
    castle->owner = owner;
    castle->x = x;
    castle->y = y;
    map->cells[y][x].castle = castle;
  }
}

void receive_map(PacketBox *box) {
  // A map box that arrives while a map exists is ignored; join_network_game clears current_map
  // beforehand so the host's map is taken.
  if (!box || current_map) return;
  Map *map = map_create(LEVEL_UNFILLED);
  if (!map) return;
  for (int y = 0; y < MAP_SIZE; y++) {
    uint32_t high = static_cast<uint32_t>(packetbox_take_int(box));
    uint32_t low = static_cast<uint32_t>(packetbox_take_int(box));
    map_decode_row(map, y, high, low);
  }
  map_decode_castles(map, box);
  current_map = map;
}

static void send_roster_request() { net_send_box(packetbox_new("WHO "), CHANNEL_SERVER); }

void host_network_game(int castles, int level) {
  status_panel_create();
  net_mode = NET_MODE_HOST;
  // The count is cleared so that the wait below ends only on the roster's answer.
  lord_count = 0;
  host_orders_reset();
  send_roster_request();
  while (!key[KEY_ESC] && lord_count == 0) frame_pump();
  // Esc ended the wait with no lords known.
  if (lord_count == 0) exit(1);
  // The previous game's map is freed before the new one is made.
  if (current_map) map_destroy(current_map);
  current_map = map_create(level);
  if (!current_map) exit(1);
  map_place_castles(current_map, lord_count, castles);
  // The map goes on the game channel, while the roster request went on the server channel.
  net_send_box(map_message_build(current_map), CHANNEL_GAME);
  message_ticker_create();
}

void join_network_game() {
  send_roster_request();
  status_panel_create();
  lord_count = 0;
  // Zero means this machine's lord is not yet known, and the first wait needs both the count and
  // the lord.
  local_lord = 0;
  if (current_map) map_destroy(current_map);
  current_map = nullptr;
  net_mode = NET_MODE_CLIENT;
  while (!key[KEY_ESC] && !(lord_count != 0 && local_lord != 0)) frame_pump();
  if (lord_count == 0) exit(1);
  while (!key[KEY_ESC] && !current_map) frame_pump();
  // Esc ended the wait before any map box was taken.
  if (!current_map) exit(1);
  message_ticker_create();
}
