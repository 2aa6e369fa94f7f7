/*
 * Installs a fake graphics driver whose video bitmaps are memory bitmaps and whose display calls
 * do nothing, then makes the screen a cleared memory bitmap of the given size.
 */
#include "fake_screen.h"

#include <allegro.h>

static GFX_DRIVER fake_driver;

// Fake video pages are memory bitmaps marked as video ones, so that
// show_video_bitmap accepts them and destroy_bitmap hands them back here.
static BITMAP *fake_create_video_bitmap(int w, int h) {
  BITMAP *bmp = create_bitmap(w, h);
  if (bmp) bmp->id |= BMP_ID_VIDEO;
  return bmp;
}

static void fake_destroy_video_bitmap(BITMAP *bmp) {
  // Clearing the video mark first keeps destroy_bitmap from handing the bitmap back here again.
  bmp->id &= ~BMP_ID_VIDEO;
  destroy_bitmap(bmp);
}

static int fake_show_video_bitmap(BITMAP *) { return 0; }
static void fake_set_palette(const RGB *, int, int, int) {}
static void fake_vsync() {}

void test_fake_screen(int w, int h) {
  // The screen from an earlier call is freed, so calling again resizes it.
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
