// Prints the glyphs of the dialog library's built-in 8x8 font, which the War
// Room's dialogs draw with: for each character from 32 to 126, eight lines of
// eight '#' (ink) or '.' characters.
#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main() {
  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return 1;
  set_color_depth(8);
  BITMAP *cell = create_bitmap(8, 8);
  if (!cell) return 1;
  for (int c = 32; c < 127; c++) {
    char text[2] = {static_cast<char>(c), 0};
    clear_to_color(cell, 0);
    textout_ex(cell, font, text, 0, 0, 1, -1);
    for (int y = 0; y < 8; y++) {
      for (int x = 0; x < 8; x++) putchar(getpixel(cell, x, y) == 1 ? '#' : '.');
      putchar('\n');
    }
  }
  destroy_bitmap(cell);
  return 0;
}
