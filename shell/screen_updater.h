// The screen updater: the only road by which a frame reaches the display.
// Screens draw a 320x200 logical frame on the bitmap that begin hands out;
// show copies the overlays onto it and presents it, stretched when the
// screen mode is another size.
#pragma once

#include <cstdint>

struct BITMAP;

constexpr int UPDATE_NONE = 0;
constexpr int UPDATE_DOUBLE_BUFFER = 1;
constexpr int UPDATE_PAGE_FLIP = 2;

extern const char *const screen_update_method_names[3];

struct ScreenOverlay {
  BITMAP *bitmap;  // not owned: the adder destroys it
  int32_t x;
  int32_t y;
  int32_t visible;  // drawn only when exactly 1
  ScreenOverlay *next;
};

struct ScreenUpdater {
  BITMAP **pages;
  BITMAP *target;
  int32_t page_count;
  int32_t method;
  int32_t page;
  ScreenOverlay *overlays;  // newest first
};

// Program-wide stretch state, written by every creation of another size.
extern int32_t stretch_to_screen;
extern int32_t stretch_x, stretch_y, stretch_w, stretch_h;

// A new updater, null when a page cannot be made.
ScreenUpdater *screen_updater_create(int method, int width, int height, int depth);
void screen_updater_destroy(ScreenUpdater *updater);
// The cleared frame to draw on.
BITMAP *screen_updater_begin(ScreenUpdater *updater);
// Copies the overlays onto the frame and presents it.
void screen_updater_show(ScreenUpdater *updater);
// The new overlay node, listed at the head.
ScreenOverlay *screen_updater_add_overlay(ScreenUpdater *updater, BITMAP *bitmap, int x, int y,
                                          int visible);
void screen_updater_remove_overlay(ScreenUpdater *updater, ScreenOverlay *overlay);
// Replaces the updater by one of another method at the screen's size.
void screen_updater_switch(ScreenUpdater **updater, int method);
// An updater of the screen's own size.
ScreenUpdater *screen_updater_create_fullscreen(int method);
