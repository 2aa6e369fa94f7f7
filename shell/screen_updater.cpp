/*
 * Presents frames either through a memory back buffer that is copied to the screen, stretched when
 * the sizes differ, or through two video pages shown in turn; UPDATE_NONE makes no pages at all.
 * Each frame runs screen_updater_begin, which clears and hands out the target bitmap, then the
 * caller's drawing, then screen_updater_show, which blits the overlays onto the target and
 * presents it. Overlays form a singly linked list whose nodes the updater owns, though not their
 * bitmaps. Creation also sets the program-wide stretch rectangle that double-buffered presenting
 * reads, and screen_updater_switch rebuilds the updater under another method while keeping the
 * picture.
 */
#include "shell/screen_updater.h"

#include <allegro.h>

#include <cstdlib>

// Indexed by the method constants: 0 none, 1 double buffer, 2 page flip.
const char *const screen_update_method_names[3] = {"NONE", "DOUBLE BUFFER", "PAGE FLIP"};

// Read by screen_updater_show only when double buffering, and written only by
// screen_updater_compute_stretch.
int32_t stretch_to_screen = 0;
int32_t stretch_x = 0, stretch_y = 0, stretch_w = 0, stretch_h = 0;

// The page count a method makes.
static int screen_updater_page_count(int method) {
  if (method == UPDATE_DOUBLE_BUFFER) return 1;
  if (method == UPDATE_PAGE_FLIP) return 2;
  return 0;
}

// Works out the centred rectangle that keeps the frame's proportions. The
// quotient comes first, in extended precision, and the other extent is
// multiplied by it: some sizes land one pixel short of the integer formula.
static void screen_updater_compute_stretch(int width, int height) {
  // A frame of the screen's own size returns here and leaves the stretch state as it was.
  if (width == SCREEN_W && height == SCREEN_H) return;
  stretch_to_screen = 1;
  long double qw = static_cast<long double>(SCREEN_W) / width;
  long double qh = static_cast<long double>(SCREEN_H) / height;
  // The smaller quotient fixes the scale so the whole frame fits. For a 320x200 frame on a 640x480
  // screen, qw is 2 and qh is 2.4, so the width fills 640 and the height becomes 400. The
  // rectangle is then centred at x 0, y (480-400)/2 = 40.
  if (qh > qw) {
    stretch_w = SCREEN_W;
    stretch_h = static_cast<int32_t>(height * qw);
  } else {
    stretch_h = SCREEN_H;
    stretch_w = static_cast<int32_t>(width * qh);
  }
  stretch_x = (SCREEN_W - stretch_w) / 2;
  stretch_y = (SCREEN_H - stretch_h) / 2;
}

ScreenUpdater *screen_updater_create(int method, int width, int height, int depth) {
  (void)depth;
  // calloc zeroes the struct, so pages, target, page and overlays start null or 0. UPDATE_NONE
  // keeps them that way and still succeeds.
  ScreenUpdater *updater = static_cast<ScreenUpdater *>(calloc(1, sizeof(ScreenUpdater)));
  bool failed = updater == nullptr;
  if (updater) {
    updater->method = method;
    updater->page_count = screen_updater_page_count(method);
    if (updater->page_count > 0) {
      updater->pages = static_cast<BITMAP **>(calloc(updater->page_count, sizeof(BITMAP *)));
      failed = updater->pages == nullptr;
    }
    if (updater->pages && method == UPDATE_DOUBLE_BUFFER) {
      updater->pages[0] = create_bitmap(width, height);
    } else if (updater->pages && method == UPDATE_PAGE_FLIP) {
      updater->pages[0] = create_video_bitmap(SCREEN_W, SCREEN_H);
      updater->pages[1] = create_video_bitmap(SCREEN_W, SCREEN_H);
    }
    // Any page that could not be made marks the whole creation as failed, and destroy then frees
    // whichever pages were made.
    for (int i = 0; updater->pages && i < updater->page_count; i++) {
      if (!updater->pages[i]) failed = true;
    }
    if (updater->pages) updater->target = updater->pages[0];
  }
  if (failed) {
    screen_updater_destroy(updater);
    updater = nullptr;
  }
  screen_updater_compute_stretch(width, height);
  return updater;
}

void screen_updater_destroy(ScreenUpdater *updater) {
  if (!updater) return;
  if (updater->pages) {
    // Null slots are skipped so that a half-built updater can be destroyed. The overlay bitmaps
    // are left to whoever added them.
    for (int i = updater->page_count - 1; i >= 0; i--) {
      if (updater->pages[i]) destroy_bitmap(updater->pages[i]);
    }
    free(updater->pages);
  }
  ScreenOverlay *overlay = updater->overlays;
  while (overlay) {
    ScreenOverlay *next = overlay->next;
    free(overlay);
    overlay = next;
  }
  free(updater);
}

BITMAP *screen_updater_begin(ScreenUpdater *updater) {
  if (updater->method == UPDATE_DOUBLE_BUFFER) {
    clear_bitmap(updater->target);
  } else if (updater->method == UPDATE_PAGE_FLIP) {
    // page starts at 0 with pages[0] as the target, so the first begin draws on pages[1]; later
    // calls alternate 0, 1, 0 and so on.
    updater->page = 1 - updater->page;
    updater->target = updater->pages[updater->page];
    clear_bitmap(updater->target);
  }
  return updater->target;
}

void screen_updater_show(ScreenUpdater *updater) {
  // Overlays are blitted at full size onto the frame before it is presented. The newest is drawn
  // first, so an older overlay lands on top where two overlap.
  for (ScreenOverlay *o = updater->overlays; o; o = o->next) {
    if (o->visible != 1 || !updater->target) continue;
    blit(o->bitmap, updater->target, 0, 0, o->x, o->y, o->bitmap->w, o->bitmap->h);
  }
  if (updater->method == UPDATE_DOUBLE_BUFFER) {
    BITMAP *frame = updater->target;
    acquire_screen();
    // Double buffering copies the frame to the screen between acquire and release. Page flipping
    // only makes the drawn video page the visible one.
    if (stretch_to_screen == 1) {
      stretch_blit(frame, screen, 0, 0, frame->w, frame->h, stretch_x, stretch_y, stretch_w,
                   stretch_h);
    } else {
      blit(frame, screen, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
    }
    release_screen();
  } else if (updater->method == UPDATE_PAGE_FLIP) {
    show_video_bitmap(updater->target);
  }
}

ScreenOverlay *screen_updater_add_overlay(ScreenUpdater *updater, BITMAP *bitmap, int x, int y,
                                          int visible) {
  ScreenOverlay *overlay = static_cast<ScreenOverlay *>(malloc(sizeof(ScreenOverlay)));
  if (!overlay) return nullptr;
  overlay->bitmap = bitmap;
  overlay->x = x;
  overlay->y = y;
  overlay->visible = visible;
  overlay->next = updater->overlays;
  updater->overlays = overlay;
  return overlay;
}

void screen_updater_remove_overlay(ScreenUpdater *updater, ScreenOverlay *overlay) {
  for (ScreenOverlay **link = &updater->overlays; *link; link = &(*link)->next) {
    if (*link != overlay) continue;
    *link = overlay->next;
    free(overlay);
    return;
  }
}

void screen_updater_switch(ScreenUpdater **updater, int method) {
  ScreenUpdater *old = *updater;
  // An updater of any other method is left in place unchanged.
  if (old->method != UPDATE_DOUBLE_BUFFER && old->method != UPDATE_PAGE_FLIP) return;
  int old_method = old->method;
  BITMAP *saved = create_bitmap(SCREEN_W, SCREEN_H);
  // A screen-sized copy keeps the current picture for the new updater. The old overlays are freed
  // with the old updater and are not carried over.
  if (saved) blit(old->target, saved, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
  screen_updater_destroy(old);
  // After a page-flip updater, the screen bitmap is made the visible page again.
  if (old_method == UPDATE_PAGE_FLIP) show_video_bitmap(screen);
  *updater = screen_updater_create(method, SCREEN_W, SCREEN_H, get_color_depth());
  // Failing to make the replacement ends the program.
  if (!*updater) {
    allegro_message("Unable to swap!");
    exit(1);
  }
  BITMAP *frame = screen_updater_begin(*updater);
  if (saved && frame) blit(saved, frame, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
  screen_updater_show(*updater);
  if (saved) destroy_bitmap(saved);
}

ScreenUpdater *screen_updater_create_fullscreen(int method) {
  return screen_updater_create(method, SCREEN_W, SCREEN_H, get_color_depth());
}
