// Allegro for the fuzz targets that draw: started without a display, on a
// fake 320x200 screen with the game's screen updater, and a virtual clock
// that moves only when the target says so.
#pragma once

#include <cstdint>

// Starts Allegro once (SYSTEM_NONE, 8-bit colour, keyboard hooks that report
// no key, the built-in font as the game font, a double-buffered updater).
void fuzz_allegro_start();

// The virtual clock: tick_counter moves with it, and time() gives its seconds.
void fuzz_clock_reset();
void fuzz_clock_advance_ticks(int ticks);
