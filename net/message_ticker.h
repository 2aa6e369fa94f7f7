// The message strip of a network game: one line at the bottom of the frame
// showing the lords' chat, one message at a time, browsable with the keypad.
#pragma once

#include <cstdint>

#include "shell/game_state.h"

struct BITMAP;
struct ScreenOverlay;

constexpr int TICKER_ADVANCE_SECONDS = 3;
constexpr int TICKER_HIDE_SECONDS = 10;
constexpr int TICKER_STRIP_Y = 192;
constexpr int TICKER_STRIP_WIDTH = 320;
constexpr int TICKER_STRIP_HEIGHT = 8;
// Messages kept; past it the oldest goes, so that chat for ever cannot take
// all our memory. Far more than anyone browses back through.
constexpr int TICKER_MESSAGE_LIMIT = 1000;

struct TickerMessage {
  char text[TICKER_TEXT_SIZE];
  int32_t lord;
  int32_t shown_at;  // seconds; 0 until first put up
  TickerMessage *newer;
  TickerMessage *older;
};

struct MessageTicker {
  TickerMessage *newest;
  TickerMessage *shown;  // null while the strip is blank
  BITMAP *strip;
  ScreenOverlay *overlay;
  int32_t auto_advance;  // -1 the timer runs, 0 while browsing
  TickerMessage *oldest;  // tail of the list, null before the first message
  int32_t count;
};

// Makes the strip and its overlay; message_ticker stays null without memory.
void message_ticker_create();
// Adds the text (cut to 39 bytes, then made valid UTF-8) as the newest
// message of the lord; past TICKER_MESSAGE_LIMIT the oldest message goes.
void message_ticker_add(int lord, const char *text);
// One browsing step toward older messages.
void message_ticker_older();
// One browsing step toward newer messages.
void message_ticker_newer();
// The timer step: moves on to a waiting message or hides the newest one.
void message_ticker_update();
// Draws the strip from the current state.
void message_ticker_redraw();
// Frees the strip and its messages; nothing to do without a strip.
void message_ticker_destroy();
