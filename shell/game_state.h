// Game-wide state: everything that more than one subsystem reads or writes.
// The lords, the running map, the lobby connection, the flags that the turn
// loops poll, the counters shared with Allegro's threads, and the resources
// made once at start-up. Defined in shell/game_state.cpp.
#pragma once

#include <atomic>
#include <cstdint>

struct BITMAP;
struct FONT;
struct SAMPLE;
struct RGB;
typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;
struct Map;
struct ScreenUpdater;
struct ScreenOverlay;
struct MessageTicker;

// Lords and owners.
constexpr int MAX_LORDS = 4;
constexpr int NEUTRAL_LORD = 0;
constexpr int HOST_LORD = 1;
constexpr int LORD_COLOUR_BASE = 4;  // owner k is drawn in palette entry k + 4
constexpr int LORD_NAME_SIZE = 80;
constexpr int LOCAL_LORD_NAME_SIZE = 15;

// Turns and timing.
constexpr int ARMY_MOVES_PER_TURN = 5;
constexpr int HIDDEN_POSITION = 20;  // an army position off the map
constexpr int TICKS_PER_SECOND = 60;
constexpr int MARCH_STEP_TICKS = 20;
constexpr int BATTLE_ROUND_TICKS = 30;
constexpr int NET_KEY_TIMEOUT_TICKS = 90;

// Caps of every game, on every machine. The host's "ARMY" list takes 10 bytes
// and 30 an army: 2000 armies stay within one 65536-byte packet.
constexpr int GAME_ARMY_LIMIT = 2000;
// Far above what a player gives by keys, and it keeps a turn's march short.
constexpr int LORD_ORDERS_PER_TURN = 100;

// The logical frame every screen draws.
constexpr int LOGICAL_WIDTH = 320;
constexpr int LOGICAL_HEIGHT = 200;

// Network play.
constexpr int NET_MODE_LOCAL = 0;
constexpr int NET_MODE_HOST = 1;
constexpr int NET_MODE_CLIENT = 2;
constexpr int NET_CHANNEL_COUNT = 5;
constexpr int CHANNEL_SERVER = 0;
constexpr int CHANNEL_GAME = 1;
constexpr int NET_SERVICE_TIMEOUT_MS = 10;
constexpr int TICKER_TEXT_SIZE = 40;
constexpr int CHAT_ENTRY_SIZE = 39;

// Shared flags hold -1 when set and 0 when clear.
constexpr int FLAG_SET = -1;
constexpr int FLAG_CLEAR = 0;

struct Lord {
  char name[LORD_NAME_SIZE];
  int32_t quit;
  int32_t done;
  int32_t last_heard;
};

// Index 0 is the neutral lord "GORVE"; 1 to lord_count play.
extern Lord lords[MAX_LORDS + 1];

extern int32_t net_mode;
extern int32_t lord_count;
extern int32_t local_lord;
extern int32_t lords_pending;
extern int32_t move_received;
extern int32_t watching;
extern int32_t connection_lost;

extern Map *current_map;

// Touched by Allegro's timer and window threads as well as the main thread.
extern std::atomic<int32_t> tick_counter;
extern std::atomic<int32_t> close_requested;

// Resources made once at start-up; a sample or picture that failed to load
// stays null and is skipped wherever it would be used.
extern ScreenUpdater *screen_updater;
extern FONT *game_font;
extern SAMPLE *sound_bop;
extern SAMPLE *sound_move;
extern SAMPLE *sound_ahahaa;
extern SAMPLE *sound_poof;
extern BITMAP *attack_images[3];

// The lobby connection, left open by the War Room for the game it arranged.
extern ENetHost *net_host;
extern ENetPeer *server_peer;

// The network game's message strip and status panel.
extern MessageTicker *message_ticker;
extern BITMAP *status_bitmap;
extern ScreenOverlay *status_overlay;

// Game palette entries, 6-bit components, set after the title menu.
struct GamePaletteEntry {
  int index;
  int r, g, b;
};
constexpr int GAME_PALETTE_SIZE = 13;
extern const GamePaletteEntry GAME_PALETTE[GAME_PALETTE_SIZE];

// Timer callback: one tick, 60 times a second.
void tick_callback();
// Close-box callback: remembered until an orders screen takes it.
void close_button_callback();

// Names lord 0, loads the battle pictures, clears the done and heard marks.
void game_resources_load();
void game_resources_free();
// Sets the game palette entries over the title picture's palette.
void game_palette_apply();
// Tears down a finished game; the lobby connection stays open.
void game_end();
