/*
 * Keeps the chat as a doubly linked list from oldest to newest. One message, shown, is drawn into
 * an 8-pixel strip that the screen updater lays over the frame. message_ticker_add appends a
 * message and puts it up when the strip is blank. message_ticker_update steps shown toward newer
 * messages every few seconds, and after TICKER_HIDE_SECONDS on the newest it blanks the strip. The
 * browsing keys move shown by hand and pause that timer until they reach the newest. The public
 * functions other than create do nothing while message_ticker is null.
 */
#include "net/message_ticker.h"

#include <allegro.h>

#include <cstdio>
#include <ctime>
#include <new>

#include "shell/screen_updater.h"
#include "shell/text_valid.h"

static int32_t ticker_now() { return static_cast<int32_t>(time(nullptr)); }

static void ticker_glyph(BITMAP *strip, int x, const char *text, int lord) {
  textprintf_ex(strip, game_font, x, 0, lord + LORD_COLOUR_BASE, 0, "%s", text);
}

void message_ticker_redraw() {
  MessageTicker *t = message_ticker;
  if (!t || !t->strip) return;
  clear_to_color(t->strip, 0);
  TickerMessage *shown = t->shown;
  if (!shown) return;
  // A "-" at the left and a "+" at x 312 mark that older or newer messages exist, each in the
  // colour of that neighbour's lord.
  if (shown->older) ticker_glyph(t->strip, 0, "-", shown->older->lord);
  ticker_glyph(t->strip, 8, shown->text, shown->lord);
  if (shown->newer) ticker_glyph(t->strip, TICKER_STRIP_WIDTH - 8, "+", shown->newer->lord);
}

void message_ticker_create() {
  if (message_ticker) return;
  MessageTicker *t = new (std::nothrow) MessageTicker();
  if (!t) return;
  t->strip = create_bitmap(TICKER_STRIP_WIDTH, TICKER_STRIP_HEIGHT);
  if (!t->strip) {
    delete t;
    return;
  }
  clear_to_color(t->strip, 0);
  t->newest = nullptr;
  t->shown = nullptr;
  t->oldest = nullptr;
  t->count = 0;
  t->auto_advance = FLAG_SET;
  // Without a screen updater the strip is still kept but not overlaid, and destroy then skips the
  // removal.
  t->overlay = screen_updater ? screen_updater_add_overlay(screen_updater, t->strip, 0,
                                                           TICKER_STRIP_Y, 1)
                              : nullptr;
  message_ticker = t;
}

void message_ticker_update() {
  MessageTicker *t = message_ticker;
  // auto_advance at FLAG_CLEAR holds the browsed message in place.
  if (!t || !t->auto_advance || !t->shown) return;
  TickerMessage *shown = t->shown;
  int32_t now = ticker_now();
  if (shown->newer) {
    // Example: a message put up at second 100 stays through 103 and gives way at 104.
    if (shown->shown_at + TICKER_ADVANCE_SECONDS >= now) return;
    t->shown = shown->newer;
    t->shown->shown_at = now;
  } else {
    // The newest hides once more than ten seconds have passed since it went up.
    if (shown->shown_at + TICKER_HIDE_SECONDS >= now) return;
    // A message that was never up gets its full time from now on.
    if (shown->shown_at == 0) shown->shown_at = now;
    else t->shown = nullptr;
  }
  message_ticker_redraw();
}

// Lets the oldest message go; a strip that showed it shows the next one.
static void ticker_drop_oldest(MessageTicker *t) {
  TickerMessage *gone = t->oldest;
  // The guard keeps a lone message, so the list is never left without an oldest.
  if (!gone || !gone->newer) return;
  t->oldest = gone->newer;
  t->oldest->older = nullptr;
  if (t->shown == gone) t->shown = t->oldest;
  delete gone;
  t->count--;
}

void message_ticker_add(int lord, const char *text) {
  MessageTicker *t = message_ticker;
  if (!t) return;
  TickerMessage *m = new (std::nothrow) TickerMessage();
  if (!m) return;
  m->lord = lord;
  snprintf(m->text, sizeof m->text, "%s", text ? text : "");
  // The cut may split a letter; the strip must never draw a broken one.
  text_make_valid(m->text);
  m->shown_at = 0;
  m->newer = nullptr;
  m->older = t->newest;
  if (t->newest) t->newest->newer = m;
  else t->oldest = m;
  // A blank strip puts the new message up at once; otherwise it waits its turn behind the one
  // shown.
  if (!t->shown) t->shown = m;
  t->newest = m;
  t->count++;
  // With the limit at 1000, the 1001st message drops the oldest, so count stays at 1000.
  if (t->count > TICKER_MESSAGE_LIMIT) ticker_drop_oldest(t);
  // This starts the new message's time when it is the one shown, since its shown_at is still 0.
  message_ticker_update();
  message_ticker_redraw();
}

// Puts the message up by a browsing key; the timer runs again at the newest.
static void ticker_browse_to(MessageTicker *t, TickerMessage *m) {
  t->shown = m;
  if (!m) return;
  m->shown_at = ticker_now();
  message_ticker_redraw();
  // A browsed message with a newer one after it stays up. Reaching the newest restarts the timer,
  // which hides it ten seconds later.
  t->auto_advance = m->newer ? FLAG_CLEAR : FLAG_SET;
}

void message_ticker_older() {
  MessageTicker *t = message_ticker;
  if (!t) return;
  TickerMessage *m = t->shown;
  // From a blank strip, either key starts at the newest. At either end of the list, the key puts
  // the same message up again with fresh time.
  if (!m) m = t->newest;
  else if (m->older) m = m->older;
  ticker_browse_to(t, m);
}

void message_ticker_newer() {
  MessageTicker *t = message_ticker;
  if (!t) return;
  TickerMessage *m = t->shown;
  if (!m) m = t->newest;
  else if (m->newer) m = m->newer;
  ticker_browse_to(t, m);
}

void message_ticker_destroy() {
  MessageTicker *t = message_ticker;
  if (!t) return;
  // Walking the older links from the newest frees every message in the list.
  for (TickerMessage *m = t->newest; m;) {
    TickerMessage *older = m->older;
    delete m;
    m = older;
  }
  t->newest = nullptr;
  t->shown = nullptr;
  t->oldest = nullptr;
  t->count = 0;
  // The overlay made on the strip is removed before the strip is destroyed.
  if (t->overlay && screen_updater) screen_updater_remove_overlay(screen_updater, t->overlay);
  destroy_bitmap(t->strip);
  delete t;
  message_ticker = nullptr;
}
