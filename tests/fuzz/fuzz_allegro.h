// Allegro for the fuzz targets that draw: started without a display, on a
// fake 320x200 screen with the game's screen updater, and a virtual clock
// that moves only when the target says so.
#pragma once

#include <cstdint>

// Starts Allegro once (SYSTEM_NONE, 8-bit colour, keyboard hooks that report
// no key, the built-in font as the game font, a double-buffered updater).
void fuzz_allegro_start();

// Scripted keys: readkey hands out the queue in order. The fallback (the
// player has nothing more to say) adds 16 keys, 'N' and Enter by turns,
// which answer every prompt and question of the game.
void fuzz_keys_reset();
void fuzz_keys_push(int readkey_value);
// key[scancode] held down until the next rest() (the game's waits for a key
// to be let go call it) or the next fuzz_keys_release().
void fuzz_keys_hold(int scancode);
void fuzz_keys_release();
void fuzz_keys_fallback(bool on);

// The virtual clock: tick_counter moves with it, and time() gives its seconds.
void fuzz_clock_reset();
void fuzz_clock_advance_ticks(int ticks);
