// Starting a hosted or joined network game: the roster, the map transfer
// ("MAP ") and the message strip.
#pragma once

#include <cstdint>

struct Map;
struct PacketBox;

constexpr int MAP_CODE_BITS = 2;
constexpr int MAP_HIGH_COLUMNS = 16;  // columns 0 to 15 in a row's high word

// Sets up the roster, the map and the strip of a hosted game; exits with
// status 1 when Esc ends the wait for the roster before it came.
void host_network_game(int castles, int level);
// Sets up the roster, the host's map and the strip of a joined game; exits
// with status 1 when Esc ends a wait before what it waited for came.
void join_network_game();

// The high and low words that carry row y of the map.
void map_encode_row(const Map *map, int y, int32_t *high, int32_t *low);
// A "MAP " message for the map with its terrain and castles; null without memory.
PacketBox *map_message_build(const Map *map);
// The "MAP " handler of a joined machine: builds current_map from the box.
// A map that arrives while one exists is dropped.
void receive_map(PacketBox *box);
