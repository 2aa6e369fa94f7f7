/*
 * Runs the idle pass that every network wait repeats, keeping the status panel, the message strip
 * and the network going while a key is awaited. In a local game the pass only sleeps.
 */
#include "net/frame_pump.h"

#include <allegro.h>

#include "net/message_ticker.h"
#include "net/net_poll.h"
#include "net/status_panel.h"
#include "shell/game_state.h"

int32_t ticker_newer_latch = 0;
int32_t ticker_older_latch = 0;

constexpr int FRAME_PUMP_LOCAL_REST_MS = 10;

// One browsing step per press: the latch holds until the key is seen up.
static void frame_pump_key_step(int scancode, int32_t *latch, void (*step)()) {
  if (!key[scancode]) {
    *latch = 0;
    return;
  }
  if (*latch) return;
  *latch = -1;
  step();
}

void frame_pump() {
  if (net_mode == NET_MODE_LOCAL) {
    rest(FRAME_PUMP_LOCAL_REST_MS);
    return;
  }
  status_panel_draw();
  if (message_ticker) {
    frame_pump_key_step(KEY_PLUS_PAD, &ticker_newer_latch, message_ticker_newer);
    frame_pump_key_step(KEY_MINUS_PAD, &ticker_older_latch, message_ticker_older);
    message_ticker_update();
  }
  net_poll();
}

int wait_key_or_watch() {
  for (;;) {
    if (keypressed()) return readkey();
    frame_pump();
    // Once a joined machine is watching, the wait returns 0 after a pass, even with no key
    // pressed.
    if (net_mode == NET_MODE_CLIENT && watching) return 0;
  }
}

int wait_key_or_timeout() {
  // Keys typed before the wait are dropped, so only a fresh press answers.
  clear_keybuf();
  if (net_mode == NET_MODE_LOCAL) return readkey();
  // The counter starts from zero, and the loop runs until it reaches NET_KEY_TIMEOUT_TICKS.
  tick_counter.store(0);
  while (!keypressed() && tick_counter.load() <= NET_KEY_TIMEOUT_TICKS - 1) frame_pump();
  // A key pressed during the last pass still wins over the timeout.
  return keypressed() ? readkey() : 0;
}
