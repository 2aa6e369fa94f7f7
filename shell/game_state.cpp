/*
 * Defines the shared state that game_state.h declares, with its starting values, and the two
 * callbacks that Allegro calls from its own threads.
 */
#include "shell/game_state.h"

// Index 0 is the neutral lord, so lords 1 to MAX_LORDS are indexed directly.
Lord lords[MAX_LORDS + 1];

int32_t net_mode = NET_MODE_LOCAL;
int32_t lord_count = 0;
int32_t local_lord = 0;
int32_t lords_pending = 0;
int32_t move_received = FLAG_CLEAR;
int32_t watching = FLAG_CLEAR;
int32_t connection_lost = FLAG_CLEAR;

Map *current_map = nullptr;

// Atomic because the timer thread increments it while the main thread reads it.
std::atomic<int32_t> tick_counter{0};
std::atomic<int32_t> close_requested{0};

ScreenUpdater *screen_updater = nullptr;
FONT *game_font = nullptr;
SAMPLE *sound_bop = nullptr;
SAMPLE *sound_move = nullptr;
SAMPLE *sound_ahahaa = nullptr;
SAMPLE *sound_poof = nullptr;
BITMAP *attack_images[3] = {nullptr, nullptr, nullptr};

ENetHost *net_host = nullptr;
ENetPeer *server_peer = nullptr;

MessageTicker *message_ticker = nullptr;
BITMAP *status_bitmap = nullptr;
ScreenOverlay *status_overlay = nullptr;

void tick_callback() { tick_counter.fetch_add(1); }

void close_button_callback() { close_requested.store(FLAG_SET); }
