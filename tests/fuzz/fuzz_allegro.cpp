#include "fuzz_allegro.h"

#include <allegro.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <deque>

#include "fake_screen.h"
#include "fuzz_check.h"
#include "shell/game_state.h"
#include "shell/screen_updater.h"

static bool started = false;
static int64_t clock_ticks = 0;
constexpr time_t CLOCK_EPOCH = 1000000;  // seconds at the start of every run

static std::deque<int> key_queue;
static std::deque<int> held_keys;
// The player's last words: enough to close any prompt the game has open,
// few enough that a screen taking letters as chat does not chat for ever.
constexpr int FALLBACK_KEYS = 16;
static int fallback_left = 0;
static bool fallback_enter = false;

static int queue_keypressed() { return (!key_queue.empty() || fallback_left > 0) ? TRUE : FALSE; }

static int queue_readkey() {
  if (!key_queue.empty()) {
    int k = key_queue.front();
    key_queue.pop_front();
    return k;
  }
  if (fallback_left == 0) return 0;
  fallback_left--;
  fallback_enter = !fallback_enter;
  return fallback_enter ? ((KEY_N << 8) | 'N') : ((KEY_ENTER << 8) | 13);
}

void fuzz_keys_reset() {
  key_queue.clear();
  fuzz_keys_release();
  fallback_left = 0;
  fallback_enter = false;
}

void fuzz_keys_push(int readkey_value) { key_queue.push_back(readkey_value); }

void fuzz_keys_hold(int scancode) {
  key[scancode] = 1;
  held_keys.push_back(scancode);
}

void fuzz_keys_release() {
  for (int scancode : held_keys) key[scancode] = 0;
  held_keys.clear();
}

void fuzz_keys_fallback(bool on) { fallback_left = on ? FALLBACK_KEYS : 0; }

void fuzz_allegro_start() {
  if (started) return;
  started = true;
  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) fuzz_fail("Allegro did not start");
  set_color_depth(8);
  install_keyboard_hooks(queue_keypressed, queue_readkey);
  test_fake_screen(LOGICAL_WIDTH, LOGICAL_HEIGHT);
  game_font = font;
  game_palette_apply();
  screen_updater = screen_updater_create(UPDATE_DOUBLE_BUFFER, LOGICAL_WIDTH, LOGICAL_HEIGHT, 8);
  if (!screen_updater) fuzz_fail("no screen updater");
}

void fuzz_clock_reset() {
  clock_ticks = 0;
  tick_counter.store(0);
}

void fuzz_clock_advance_ticks(int ticks) {
  clock_ticks += ticks;
  tick_counter.fetch_add(ticks);
}

// Replacements for the calls that would wait, sound or read the wall clock.
extern "C" {

void rest(unsigned int ms) {
  fuzz_keys_release();
  fuzz_clock_advance_ticks(static_cast<int>((ms * TICKS_PER_SECOND + 999) / 1000));
}

// Emptying the buffer drops the scripted keys (Allegro's own would ask the
// hooks until no key is left, which the fallback never allows).
void clear_keybuf() { key_queue.clear(); }

int play_sample(const SAMPLE *, int, int, int, int) { return -1; }

void stop_sample(const SAMPLE *) {}

// The dialog engine starts a double-click timer, which cannot run without a
// system driver.
int install_int(void (*)(void), long) { return 0; }
void remove_int(void (*)(void)) {}

time_t time(time_t *out) {
  time_t now = CLOCK_EPOCH + static_cast<time_t>(clock_ticks / TICKS_PER_SECOND);
  if (out) *out = now;
  return now;
}
}
