/*
 * Shows the title picture with a darkened panel and redraws three items after each key. Up and
 * down wrap around the items, and Enter returns the selection. Esc first moves the selection to
 * EXIT and returns only on a second press.
 */
#include "shell/title_menu.h"

#include <allegro.h>

#include "shell/game_state.h"
#include "shell/screen_updater.h"

// The selected text is wider, so it has its own starting x: 104 against 120 for START GAME.
struct TitleItem {
  int y;
  const char *selected_text;
  int selected_x;
  const char *text;
  int x;
};

static const TitleItem TITLE_ITEMS[3] = {
    {168, "* START GAME *", 104, "START GAME", 120},
    {176, "* WAR ROOM *", 112, "WAR ROOM", 128},
    {184, "* EXIT *", 128, "EXIT", 144},
};

static void title_play(SAMPLE *sample) {
  if (sample) play_sample(sample, 255, 128, 1000, 0);
}

// The title picture with its palette set, or a blank one on Allegro's default
// palette when the file is missing, so that the menu stays usable.
static BITMAP *title_load_picture() {
  PALETTE palette;
  BITMAP *title = load_bitmap("data/title.pcx", palette);
  if (title) {
    set_palette(palette);
    return title;
  }
  set_palette(default_palette);
  title = create_bitmap(LOGICAL_WIDTH, LOGICAL_HEIGHT);
  if (title) clear_bitmap(title);
  return title;
}

// Darkens the panel under the items with a checkerboard and frames it.
static void title_draw_panel(BITMAP *title) {
  int black = makecol(0, 0, 0);
  for (int y = 160; y <= 196; y++) {
    // Rows start at x 96 when even and at 97 when odd, stepping by 2, so the dots alternate into a
    // checkerboard.
    for (int x = 96 + (y % 2); x <= 224; x += 2) putpixel(title, x, y, black);
  }
  rect(title, 95, 159, 225, 197, makecol(255, 255, 255));
}

static void title_draw(BITMAP *title, int selection) {
  BITMAP *frame = screen_updater_begin(screen_updater);
  if (title) blit(title, frame, 0, 0, 0, 0, 320, 240);
  for (int i = 0; i < 3; i++) {
    const TitleItem &item = TITLE_ITEMS[i];
    if (i == selection) {
      // The selected item is drawn in colour 0 on a background of 15; the others use ink 15 on a
      // transparent background (-1).
      textprintf_ex(frame, game_font, item.selected_x, item.y, 0, 15, "%s", item.selected_text);
    } else {
      textprintf_ex(frame, game_font, item.x, item.y, 15, -1, "%s", item.text);
    }
  }
  screen_updater_show(screen_updater);
}

int title_menu() {
  BITMAP *title = title_load_picture();
  if (title) title_draw_panel(title);
  int selection = TITLE_START_GAME;
  for (;;) {
    title_draw(title, selection);
    // Keys pressed during drawing or the pause are dropped, so only a fresh press counts.
    clear_keybuf();
    int scancode = readkey() >> 8;
    if (scancode == KEY_DOWN) {
      selection++;
      title_play(sound_bop);
    } else if (scancode == KEY_UP) {
      selection--;
      title_play(sound_bop);
    } else if (scancode == KEY_ENTER) {
      // The sound plays only for START GAME.
      if (selection == TITLE_START_GAME) title_play(sound_ahahaa);
      if (title) destroy_bitmap(title);
      return selection;
    } else if (scancode == KEY_ESC) {
      if (selection == TITLE_EXIT) {
        if (title) destroy_bitmap(title);
        return TITLE_EXIT;
      }
      selection = TITLE_EXIT;
    }
    // Wrap-around: up from 0 gives -1, which becomes EXIT; down from EXIT gives 3, which becomes
    // START GAME.
    if (selection < 0) selection = TITLE_EXIT;
    if (selection > TITLE_EXIT) selection = TITLE_START_GAME;
    rest(100);
  }
}
