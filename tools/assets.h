// Shared pieces of the asset generator: each writer draws or synthesises one
// kind of data file from code and saves it under the given path.
#pragma once

#include <allegro.h>

constexpr int GLYPH_FIRST = 32;
constexpr int GLYPH_LAST = 127;
constexpr int GLYPH_SIZE = 8;

// Palette entries the title leaves for the battle pictures: the game keeps
// entries 10 to 12 of the title palette, so the pictures may use them.
constexpr int ACCENT_ORANGE = 10;
constexpr int ACCENT_STEEL = 11;
constexpr int ACCENT_LIGHT_STEEL = 12;

// Gives the 8 rows of glyph c (bit 7 is the leftmost pixel); a blank row set
// for codes outside 32..127.
const unsigned char *font_glyph(int c);

// Fills pal with the game's own colours plus the title's accents 10 to 12.
void palette_game(PALETTE pal);
// Sets the title's accent entries 10 to 12 in pal.
void palette_accents(PALETTE pal);
// Sets one palette entry from 6-bit components.
void palette_set(PALETTE pal, int index, int r, int g, int b);

// Each writer gives 0 on success, -1 when the file could not be made.
int font_write(const char *path);
int title_write(const char *path);
int attack_write(const char *path, int which);
int sound_write_bop(const char *path);
int sound_write_move(const char *path);
int sound_write_ahahaa(const char *path);
int sound_write_poof(const char *path);
