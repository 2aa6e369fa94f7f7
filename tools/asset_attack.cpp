// The three battle pictures, drawn over a map cell during a fight: crossed
// swords, a burst and a shield. Colour 0 is transparent; everything gets a
// black outline so it reads over any tile.
#include "assets.h"

namespace {

constexpr int PICTURE_WIDTH = 20;
constexpr int PICTURE_HEIGHT = 10;
constexpr int OUTLINE = 15;  // black in the game palette

// Art letters and the game palette entries they stand for.
struct ArtColour {
  char letter;
  int index;
};
constexpr ArtColour ART_COLOURS[] = {
    {'W', 8},  {'Y', 1},  {'B', 3},  {'R', 13}, {'r', 5},
    {'O', ACCENT_ORANGE}, {'S', ACCENT_STEEL}, {'L', ACCENT_LIGHT_STEEL},
};

// Crossed swords, hilts down.
const char *const SWORDS_ART[PICTURE_HEIGHT] = {
    "....................",
    "..WL............LW..",
    "...LWL........LWL...",
    ".....LWL....LWL.....",
    ".......LWLLWL.......",
    ".....YY.LWWL.YY.....",
    "......YYY..YYY......",
    "....BBY......YBB....",
    "..YBB..........BBY..",
    "....................",
};

// A burst: rays around a white-hot core.
const char *const BURST_ART[PICTURE_HEIGHT] = {
    "....................",
    "....R....RR....R....",
    ".....RR.ROOR.RR.....",
    "..R..ROOOYYOOOR..R..",
    ".RRRROOYYWWYYOORRRR.",
    ".RRRROOYYWWYYOORRRR.",
    "..R..ROOOYYOOOR..R..",
    ".....RR.ROOR.RR.....",
    "....R....RR....R....",
    "....................",
};

// A shield with a sword behind it.
const char *const SHIELD_ART[PICTURE_HEIGHT] = {
    "....................",
    "......YYYYYYYY......",
    "..Y...YrrWWrrY......",
    "BBYLLLYrrWWrrYLLLLW.",
    "..Y...YWWWWWWY......",
    "......YrrWWrrY......",
    ".......YrWWrY.......",
    "........YrrY........",
    ".........YY.........",
    "....................",
};

// Gives the palette entry of an art letter, 0 for anything else.
int art_index(char letter)
{
  for (const ArtColour &c : ART_COLOURS) {
    if (c.letter == letter)
      return c.index;
  }
  return 0;
}

// Gives nothing; copies hand-drawn art into the picture.
void draw_art(BITMAP *bmp, const char *const art[PICTURE_HEIGHT])
{
  for (int y = 0; y < PICTURE_HEIGHT; y++) {
    for (int x = 0; x < PICTURE_WIDTH && art[y][x]; x++)
      putpixel(bmp, x, y, art_index(art[y][x]));
  }
}

// Gives nothing; rings every drawn pixel with the outline colour.
void add_outline(BITMAP *bmp)
{
  unsigned char solid[PICTURE_HEIGHT][PICTURE_WIDTH];
  for (int y = 0; y < PICTURE_HEIGHT; y++) {
    for (int x = 0; x < PICTURE_WIDTH; x++)
      solid[y][x] = getpixel(bmp, x, y) != 0;
  }
  for (int y = 0; y < PICTURE_HEIGHT; y++) {
    for (int x = 0; x < PICTURE_WIDTH; x++) {
      if (solid[y][x])
        continue;
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; dy++) {
        for (int dx = -1; dx <= 1 && !near; dx++) {
          int nx = x + dx, ny = y + dy;
          near = nx >= 0 && ny >= 0 && nx < PICTURE_WIDTH && ny < PICTURE_HEIGHT && solid[ny][nx];
        }
      }
      if (near)
        putpixel(bmp, x, y, OUTLINE);
    }
  }
}

}  // namespace

int attack_write(const char *path, int which)
{
  BITMAP *bmp = create_bitmap_ex(8, PICTURE_WIDTH, PICTURE_HEIGHT);
  if (!bmp)
    return -1;
  clear_to_color(bmp, 0);
  if (which == 0)
    draw_art(bmp, SWORDS_ART);
  else if (which == 1)
    draw_art(bmp, BURST_ART);
  else
    draw_art(bmp, SHIELD_ART);
  add_outline(bmp);
  PALETTE pal;
  palette_game(pal);
  int result = save_pcx(path, bmp, pal);
  destroy_bitmap(bmp);
  return result == 0 ? 0 : -1;
}
