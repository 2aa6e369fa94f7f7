// In-process test support: Allegro without a display, a fake screen of any
// size, scripted keys, a virtual clock, and a record of played samples.
#pragma once

#include <allegro.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_screen.h"

// Starts Allegro (SYSTEM_NONE), 8-bit colour, scripted keyboard, a fake
// 320x200 screen, the game font from data/, the game palette and a double
// buffered screen_updater. Safe to call more than once.
void test_allegro_start();

// Scripted keys, returned by readkey in order as readkey would give them.
// Scripted keys stand for keys typed while the game waits: the game's
// clear_keybuf leaves them alone and drops only keys pushed as early ones.
void test_keys_push(int key);                 // a whole readkey value
void test_keys_push_early(int key);           // typed before the game empties its buffer
void test_keys_push_scancode(int scancode);   // scancode << 8, no character
void test_keys_push_char(int scancode, int c);
void test_keys_push_text(const char *text);   // printable ASCII, with scancodes for letters
void test_keys_clear();
int test_keys_pending();
// Called at every readkey, before the key is handed out: the last presented
// frame is still in screen_updater->target then. Pass nullptr to stop.
void test_keys_on_read(std::function<void()> fn);
// Readkey calls made on an empty queue; each one also fails the test, and
// too many of them end the test program with a report of the keys consumed.
// A game that keeps polling keypressed() on an empty queue (5000 polls over
// 2 s, or 20 s in all) is stopped the same way.
int test_keys_starved();
// How often the game emptied its keyboard buffer.
int test_keys_clear_calls();

// rest(), play_sample(), stop_sample() and clear_keybuf() are replaced in
// tests. rest(): by default it does not sleep and moves
// tick_counter on by the ticks the pause would have taken (60 a second).
void test_clock_virtual(bool on);
// Milliseconds of rest() asked for, and rest() calls, since the last reset.
long test_rest_total_ms();
long test_rest_calls();
void test_rest_reset();
// Called at every rest() with its milliseconds; while set, rest() leaves
// tick_counter alone, so the hook drives the clock. nullptr to stop.
void test_rest_on_call(std::function<void(unsigned int)> fn);

// Gives every test of the program a time limit (60 s, or the seconds in
// KESTMOOR_TEST_TIME_LIMIT): a test still running then ends the program with
// its name. test_allegro_start and the loopback helpers call it.
void test_watchdog_start();

// Every play_sample call since the last reset.
struct TestSamplePlay {
  const SAMPLE *sample;
  int vol, pan, freq, loop;
};
const std::vector<TestSamplePlay> &test_samples_played();
int test_samples_stopped(const SAMPLE *sample);
void test_samples_reset();

// A frame pixel, or -1 outside.
int test_pixel(BITMAP *bmp, int x, int y);
// The text a line of the frame shows: glyphs matched against game_font in
// colour fg from (x, y), one 8-pixel cell each, for n cells; '?' where no glyph
// matches. Only the cells' pixels of colour fg count as ink.
std::string test_read_text(BITMAP *bmp, int x, int y, int n, int fg);
// The left edge of the first solid 8x8 cell of colour c on the row at y; -1.
int test_find_solid_cell(BITMAP *bmp, int y, int c);
// True when the 8x8 cell at (x, y) shows glyph c in fg (ink) on bg (-1: any).
bool test_cell_is_glyph(BITMAP *bmp, int x, int y, int c, int fg, int bg);

// Runs the steps in a child process that an alarm ends after `seconds`, so
// that a drawing call looping for ever fails the test instead of blocking
// it. Gives the child's exit status, or 128 + the signal that ended it.
int test_in_child(int seconds, const std::function<int()> &steps);
