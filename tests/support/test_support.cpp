#include "test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "shell/game_state.h"
#include "shell/screen_updater.h"

static bool allegro_started = false;
struct ScriptedKey {
  int key;
  bool early;  // typed before the game empties its buffer
};
static std::deque<ScriptedKey> key_queue;
static int keys_starved = 0;
static bool clock_virtual = true;
static long rest_total_ms = 0;
static long rest_ticks_ms = 0;  // ms not yet turned into a tick
static std::vector<TestSamplePlay> samples_played;
static std::vector<const SAMPLE *> samples_stopped;

static std::function<void()> on_read;
static std::function<void(unsigned int)> on_rest;
static long rest_calls = 0;
static int clear_keybuf_calls = 0;

// A game loop that keeps polling an empty queue would wait for ever: once the
// queue has been dry for this many polls and this long, or far longer for a
// slow network loop, the test program stops with a report. rest() time is no
// measure here: loops that wait for a real-time event spin on it.
constexpr long DRY_POLL_LIMIT = 5000;
constexpr long DRY_POLL_WALL_MS = 2000;
constexpr long DRY_WALL_LIMIT_MS = 20000;
constexpr int STARVED_LIMIT = 20;           // readkey calls on an empty queue
constexpr int TEST_TIME_LIMIT_S = 60;       // any one test, whatever it waits for

static std::vector<int> keys_consumed;
static bool keys_dry = false;
static long dry_polls = 0;
static long dry_rest_start = 0;
static std::chrono::steady_clock::time_point dry_wall_start;
static char report_buffer[4096];

static const char *current_test_name() {
  static char name[512];
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info) return "(outside any test)";
  snprintf(name, sizeof name, "%s.%s", info->test_suite_name(), info->name());
  return name;
}

static void key_describe(char *out, size_t size, int k) {
  int scancode = (k >> 8) & 255, c = k & 255;
  if (c >= 32 && c < 127) snprintf(out, size, "'%c'", c);
  else snprintf(out, size, "sc%d/%d", scancode, c);
}

// The keys this test consumed and what is left: written into a static buffer
// so that the watchdog's signal handler can use it without allocating.
static const char *keys_report() {
  size_t used = static_cast<size_t>(snprintf(report_buffer, sizeof report_buffer,
                                             "keys consumed (%zu):", keys_consumed.size()));
  for (size_t i = 0; i < keys_consumed.size() && used + 16 < sizeof report_buffer; i++) {
    char one[16];
    key_describe(one, sizeof one, keys_consumed[i]);
    used += static_cast<size_t>(snprintf(report_buffer + used, sizeof report_buffer - used, " %s", one));
  }
  if (used + 64 < sizeof report_buffer) {
    snprintf(report_buffer + used, sizeof report_buffer - used, "; still queued: %zu; rest() total %ld ms",
             key_queue.size(), rest_total_ms);
  }
  return report_buffer;
}

[[noreturn]] static void keys_give_up(const char *why) {
  fprintf(stderr, "\n*** %s: %s\n*** %s\n", current_test_name(), why, keys_report());
  fflush(stderr);
  fflush(stdout);
  abort();
}

static void keys_dry_reset() { keys_dry = false; }

// Watchdog: every test gets a time limit, so that a hang fails at once with
// the test's name instead of waiting for CTest's time-out.
static char watchdog_line[640];

static void watchdog_fire(int) {
  ssize_t ignored = write(2, watchdog_line, strlen(watchdog_line));
  const char *report = keys_report();
  ignored = write(2, report, strlen(report));
  ignored = write(2, "\n", 1);
  (void)ignored;
  _exit(124);
}

static unsigned watchdog_seconds() {
  const char *env = getenv("KESTMOOR_TEST_TIME_LIMIT");
  int s = env ? atoi(env) : 0;
  return static_cast<unsigned>(s > 0 ? s : TEST_TIME_LIMIT_S);
}

static void watchdog_arm(const char *test) {
  snprintf(watchdog_line, sizeof watchdog_line,
           "\n*** %s still running after %u s: a wait that never ended (hang)\n*** ", test,
           watchdog_seconds());
  signal(SIGALRM, watchdog_fire);
  alarm(watchdog_seconds());
}

class TestSupportListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo &info) override {
    keys_consumed.clear();
    keys_dry_reset();
    char name[512];
    snprintf(name, sizeof name, "%s.%s", info.test_suite_name(), info.name());
    watchdog_arm(name);
  }
  void OnTestEnd(const ::testing::TestInfo &) override { alarm(0); }
};

void test_watchdog_start() {
  static bool listening = false;
  if (listening) return;
  listening = true;
  ::testing::UnitTest::GetInstance()->listeners().Append(new TestSupportListener);
  // Called from within a test: that test has started already.
  if (::testing::UnitTest::GetInstance()->current_test_info()) watchdog_arm(current_test_name());
}

// Any program that links this file gets the watchdog before its first test.
static const bool watchdog_registered = (test_watchdog_start(), true);

static int scripted_keypressed() {
  if (!key_queue.empty()) {
    keys_dry_reset();
    return TRUE;
  }
  auto now = std::chrono::steady_clock::now();
  if (!keys_dry) {
    keys_dry = true;
    dry_polls = 0;
    dry_rest_start = rest_total_ms;
    dry_wall_start = now;
  }
  dry_polls++;
  long rest_ms = rest_total_ms - dry_rest_start;
  long wall_ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - dry_wall_start).count());
  if ((dry_polls > DRY_POLL_LIMIT && wall_ms > DRY_POLL_WALL_MS) || wall_ms > DRY_WALL_LIMIT_MS) {
    char why[256];
    snprintf(why, sizeof why,
             "the key queue ran dry: the game polled keypressed() %ld times over %ld ms of rest() "
             "and %ld ms of real time without a key to give it",
             dry_polls, rest_ms, wall_ms);
    keys_give_up(why);
  }
  return FALSE;
}

static int scripted_readkey() {
  if (on_read) on_read();
  if (key_queue.empty()) {
    keys_starved++;
    ADD_FAILURE() << "the game waited for a key that the test did not script (" << keys_report()
                  << ")";
    // Esc gets most screens out; a loop that never ends on it is stopped here.
    if (keys_starved > STARVED_LIMIT) keys_give_up("readkey() kept being called on an empty key queue");
    return (KEY_ESC << 8) | 27;
  }
  keys_dry_reset();
  int k = key_queue.front().key;
  key_queue.pop_front();
  keys_consumed.push_back(k);
  return k;
}

void test_allegro_start() {
  test_watchdog_start();
  if (allegro_started) return;
  allegro_started = true;
  ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, atexit), 0);
  set_color_depth(8);
  install_keyboard_hooks(scripted_keypressed, scripted_readkey);
  install_sound(DIGI_NONE, MIDI_NONE, nullptr);
  test_fake_screen(LOGICAL_WIDTH, LOGICAL_HEIGHT);
  game_font = load_font("data/c64font.pcx", nullptr, nullptr);
  if (!game_font) game_font = font;  // the data files are not made yet
  game_palette_apply();
  screen_updater = screen_updater_create(UPDATE_DOUBLE_BUFFER, LOGICAL_WIDTH, LOGICAL_HEIGHT, 8);
}

void test_keys_push(int key) {
  key_queue.push_back(ScriptedKey{key, false});
  keys_dry_reset();
}
void test_keys_push_early(int key) {
  key_queue.push_back(ScriptedKey{key, true});
  keys_dry_reset();
}
void test_keys_push_scancode(int scancode) { test_keys_push(scancode << 8); }
void test_keys_push_char(int scancode, int c) { test_keys_push((scancode << 8) | (c & 255)); }

void test_keys_push_text(const char *text) {
  for (const char *p = text; *p; p++) {
    int c = static_cast<unsigned char>(*p);
    int scancode = 0;
    if (c >= 'a' && c <= 'z') scancode = KEY_A + (c - 'a');
    else if (c >= 'A' && c <= 'Z') scancode = KEY_A + (c - 'A');
    else if (c >= '0' && c <= '9') scancode = KEY_0 + (c - '0');
    else if (c == ' ') scancode = KEY_SPACE;
    test_keys_push_char(scancode, c);
  }
}

void test_keys_clear() {
  key_queue.clear();
  keys_starved = 0;
  keys_consumed.clear();
  keys_dry_reset();
}

int test_keys_pending() { return static_cast<int>(key_queue.size()); }
int test_keys_starved() { return keys_starved; }
int test_keys_clear_calls() { return clear_keybuf_calls; }
void test_keys_on_read(std::function<void()> fn) { on_read = std::move(fn); }

void test_clock_virtual(bool on) { clock_virtual = on; }
long test_rest_total_ms() { return rest_total_ms; }
long test_rest_calls() { return rest_calls; }
void test_rest_reset() {
  rest_total_ms = 0;
  rest_ticks_ms = 0;
  rest_calls = 0;
  if (keys_dry) dry_rest_start = 0;
}
void test_rest_on_call(std::function<void(unsigned int)> fn) { on_rest = std::move(fn); }

const std::vector<TestSamplePlay> &test_samples_played() { return samples_played; }

int test_samples_stopped(const SAMPLE *sample) {
  int n = 0;
  for (const SAMPLE *s : samples_stopped) n += (s == sample);
  return n;
}

void test_samples_reset() {
  samples_played.clear();
  samples_stopped.clear();
}

int test_pixel(BITMAP *bmp, int x, int y) {
  if (!bmp || x < 0 || y < 0 || x >= bmp->w || y >= bmp->h) return -1;
  return getpixel(bmp, x, y);
}

int test_find_solid_cell(BITMAP *bmp, int y, int c) {
  for (int x = 0; bmp && x + 8 <= bmp->w; x++) {
    bool solid = true;
    for (int i = 0; i < 64 && solid; i++) solid = test_pixel(bmp, x + i % 8, y + i / 8) == c;
    if (solid) return x;
  }
  return -1;
}

bool test_cell_is_glyph(BITMAP *bmp, int x, int y, int c, int fg, int bg) {
  BITMAP *glyph = create_bitmap(8, 8);
  clear_to_color(glyph, 0);
  char text[2] = {static_cast<char>(c), 0};
  textprintf_ex(glyph, game_font, 0, 0, 1, -1, "%s", text);
  bool same = true;
  for (int gy = 0; gy < 8 && same; gy++) {
    for (int gx = 0; gx < 8 && same; gx++) {
      int p = test_pixel(bmp, x + gx, y + gy);
      bool ink = getpixel(glyph, gx, gy) == 1;
      if (ink) same = (p == fg);
      else same = (p != fg) && (bg < 0 || p == bg);
    }
  }
  destroy_bitmap(glyph);
  return same;
}

std::string test_read_text(BITMAP *bmp, int x, int y, int n, int fg) {
  std::string out;
  for (int i = 0; i < n; i++) {
    char found = '?';
    for (int c = 32; c < 128; c++) {
      if (test_cell_is_glyph(bmp, x + 8 * i, y, c, fg, -1)) {
        found = static_cast<char>(c);
        break;
      }
    }
    out += found;
  }
  return out;
}

// Replacements for three Allegro calls, taken by the game in test programs.
extern "C" {

void rest(unsigned int ms) {
  rest_total_ms += ms;
  rest_calls++;
  if (on_rest) {
    on_rest(ms);  // the test drives the clock itself
    return;
  }
  if (!clock_virtual) {
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
    return;
  }
  rest_ticks_ms += static_cast<long>(ms) * TICKS_PER_SECOND;
  tick_counter.fetch_add(static_cast<int32_t>(rest_ticks_ms / 1000));
  rest_ticks_ms %= 1000;
}

int play_sample(const SAMPLE *spl, int vol, int pan, int freq, int loop) {
  samples_played.push_back(TestSamplePlay{spl, vol, pan, freq, loop});
  return -1;
}

void stop_sample(const SAMPLE *spl) { samples_stopped.push_back(spl); }

// Scripted keys stand for keys typed while the game waits, so emptying the
// buffer drops only those marked as typed before.
void clear_keybuf() {
  clear_keybuf_calls++;
  std::deque<ScriptedKey> kept;
  for (const ScriptedKey &k : key_queue)
    if (!k.early) kept.push_back(k);
  key_queue.swap(kept);
}
}

int test_in_child(int seconds, const std::function<int()> &steps) {
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGALRM, SIG_DFL);
    alarm(static_cast<unsigned>(seconds));
    _exit(steps());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
