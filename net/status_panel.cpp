/*
 * Draws one status cell per lord into an off-screen bitmap that a screen-updater overlay shows.
 * Create must run before draw and destroy, and draw only repaints the cells.
 */
#include "net/status_panel.h"

#include <allegro.h>

#include <ctime>

#include "shell/game_state.h"
#include "shell/screen_updater.h"

void status_panel_create() {
  status_bitmap = create_bitmap(STATUS_PANEL_WIDTH, STATUS_CELL_HEIGHT * MAX_LORDS);
  if (!status_bitmap) return;
  clear_to_color(status_bitmap, 0);
  if (screen_updater) {
    status_overlay = screen_updater_add_overlay(screen_updater, status_bitmap, STATUS_PANEL_X,
                                                STATUS_PANEL_Y, 1);
  }
}

void status_panel_draw() {
  if (!status_bitmap) return;
  int32_t now = static_cast<int32_t>(time(nullptr));
  int count = lord_count > MAX_LORDS ? MAX_LORDS : lord_count;
  for (int i = 1; i <= count; i++) {
    const Lord &lord = lords[i];
    int colour = i + LORD_COLOUR_BASE;
    int y = STATUS_CELL_HEIGHT * (i - 1);
    // A lord who quit shows a dash in its colour on black; the others show their glyph in black on
    // their colour.
    if (lord.quit == FLAG_SET) {
      textprintf_ex(status_bitmap, game_font, 0, y, colour, 0, "-");
      continue;
    }
    const char *glyph = "*";
    if (lord.done == FLAG_SET) glyph = " ";
    else if (lord.last_heard + 1 <= now) glyph = "-";
    textprintf_ex(status_bitmap, game_font, 0, y, 0, colour, "%s", glyph);
  }
}

void status_panel_destroy() {
  if (status_bitmap) {
    destroy_bitmap(status_bitmap);
    status_bitmap = nullptr;
  }
  if (status_overlay && screen_updater) screen_updater_remove_overlay(screen_updater, status_overlay);
  status_overlay = nullptr;
}
