#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
static int clear_keybuf_calls = 0;

static GFX_DRIVER fake_driver;

// Fake video pages are memory bitmaps marked as video ones, so that
// show_video_bitmap accepts them and destroy_bitmap hands them back here.
static BITMAP *fake_create_video_bitmap(int w, int h) {
  BITMAP *bmp = create_bitmap(w, h);
  if (bmp) bmp->id |= BMP_ID_VIDEO;
  return bmp;
}

static void fake_destroy_video_bitmap(BITMAP *bmp) {
  bmp->id &= ~BMP_ID_VIDEO;
  destroy_bitmap(bmp);
}

static int fake_show_video_bitmap(BITMAP *) { return 0; }
static void fake_set_palette(const RGB *, int, int, int) {}
static void fake_vsync() {}

void test_fake_screen(int w, int h) {
  if (screen) destroy_bitmap(screen);
  fake_driver = GFX_DRIVER{};
  fake_driver.name = fake_driver.desc = fake_driver.ascii_name = "test screen";
  fake_driver.create_video_bitmap = fake_create_video_bitmap;
  fake_driver.destroy_video_bitmap = fake_destroy_video_bitmap;
  fake_driver.show_video_bitmap = fake_show_video_bitmap;
  fake_driver.set_palette = fake_set_palette;
  fake_driver.vsync = fake_vsync;
  fake_driver.w = w;
  fake_driver.h = h;
  fake_driver.windowed = TRUE;
  gfx_driver = &fake_driver;
  screen = create_bitmap(w, h);
  clear_bitmap(screen);
}

static int scripted_keypressed() { return key_queue.empty() ? FALSE : TRUE; }

static int scripted_readkey() {
  if (on_read) on_read();
  if (key_queue.empty()) {
    keys_starved++;
    ADD_FAILURE() << "the game waited for a key that the test did not script";
    // Esc gets most screens out; a loop that never ends on it is stopped here.
    if (keys_starved > 200) {
      fprintf(stderr, "key queue starved: giving up\n");
      abort();
    }
    return (KEY_ESC << 8) | 27;
  }
  int k = key_queue.front().key;
  key_queue.pop_front();
  return k;
}

void test_allegro_start() {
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

void test_keys_push(int key) { key_queue.push_back(ScriptedKey{key, false}); }
void test_keys_push_early(int key) { key_queue.push_back(ScriptedKey{key, true}); }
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
}

int test_keys_pending() { return static_cast<int>(key_queue.size()); }
int test_keys_starved() { return keys_starved; }
int test_keys_clear_calls() { return clear_keybuf_calls; }
void test_keys_on_read(std::function<void()> fn) { on_read = std::move(fn); }

void test_clock_virtual(bool on) { clock_virtual = on; }
long test_rest_total_ms() { return rest_total_ms; }
void test_rest_reset() {
  rest_total_ms = 0;
  rest_ticks_ms = 0;
}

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
