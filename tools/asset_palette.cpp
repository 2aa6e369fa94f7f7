// The game's colours, for the pictures that are shown with the game palette.
#include "assets.h"

namespace {

struct PaletteEntry {
  int index, r, g, b;
};

// The game's own entries, as the game sets them after the title menu.
constexpr PaletteEntry GAME_COLOURS[] = {
    {0, 17, 51, 17}, {1, 63, 63, 0},  {2, 16, 16, 16},  {3, 25, 12, 0},  {4, 0, 0, 0},
    {5, 38, 0, 0},   {6, 63, 63, 0},  {7, 0, 63, 51},   {8, 63, 63, 63}, {9, 4, 0, 38},
    {13, 63, 0, 0},  {14, 63, 63, 63}, {15, 0, 0, 0},
};

// The title's entries 10 to 12, which stay in place during a game.
constexpr PaletteEntry ACCENT_COLOURS[] = {
    {ACCENT_ORANGE, 63, 38, 0},
    {ACCENT_STEEL, 36, 38, 42},
    {ACCENT_LIGHT_STEEL, 54, 56, 60},
};

}  // namespace

void palette_set(PALETTE pal, int index, int r, int g, int b)
{
  if (index < 0 || index >= PAL_SIZE)
    return;
  pal[index].r = r;
  pal[index].g = g;
  pal[index].b = b;
  pal[index].filler = 0;
}

void palette_accents(PALETTE pal)
{
  for (const PaletteEntry &e : ACCENT_COLOURS)
    palette_set(pal, e.index, e.r, e.g, e.b);
}

void palette_game(PALETTE pal)
{
  for (int i = 0; i < PAL_SIZE; i++)
    palette_set(pal, i, 0, 0, 0);
  for (const PaletteEntry &e : GAME_COLOURS)
    palette_set(pal, e.index, e.r, e.g, e.b);
  palette_accents(pal);
}
