#include "net/frame_pump.h"

#include <allegro.h>

#include "shell/game_state.h"

int32_t ticker_newer_latch = 0;
int32_t ticker_older_latch = 0;

constexpr int FRAME_PUMP_LOCAL_REST_MS = 10;

void frame_pump() {
  if (net_mode == NET_MODE_LOCAL) {
    rest(FRAME_PUMP_LOCAL_REST_MS);
    return;
  }
  // The network pass (status panel, message strip keys, net_poll) comes
  // with network play; until then a network mode pauses like a local game.
  rest(FRAME_PUMP_LOCAL_REST_MS);
}

int wait_key_or_watch() {
  for (;;) {
    if (keypressed()) return readkey();
    frame_pump();
    if (net_mode == NET_MODE_CLIENT && watching) return 0;
  }
}

int wait_key_or_timeout() {
  clear_keybuf();
  if (net_mode == NET_MODE_LOCAL) return readkey();
  tick_counter.store(0);
  while (!keypressed() && tick_counter.load() <= NET_KEY_TIMEOUT_TICKS - 1) frame_pump();
  return keypressed() ? readkey() : 0;
}
