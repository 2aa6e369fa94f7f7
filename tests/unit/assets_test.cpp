// The generated data files load the way the game loads them and hold what
// the screens rely on: an 8x8 mono font with its tiles, the title with its
// palette, transparent battle pictures and short, clean sounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Glyph codes 32 to 127 are checked. TILE_GLYPHS are the codes among them that must let the field
// behind them show through.
constexpr int FIRST_GLYPH = 32;
constexpr int LAST_GLYPH = 127;
constexpr int TILE_GLYPHS[] = {94, 95, 123, 124, 125, 126, 127};

// Loads the font file itself, apart from the game_font that test_allegro_start sets up. font_ can
// stay null, so each font test asserts on it first.
class AssetsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_allegro_start();
    font_ = load_font("data/c64font.pcx", nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    if (font_) destroy_font(font_);
    font_ = nullptr;
  }

  // The glyph's 64 pixels as drawn in colour 1 at (8, 8) of a 24x24 bitmap
  // cleared to 0; also counts ink that fell outside its 8x8 cell.
  static std::vector<int> glyph_pixels(int c, int *outside) {
    // The 8-pixel margin round the cell catches ink drawn beyond it. The background of -1 leaves
    // that margin at 0, so only ink is non-zero.
    BITMAP *bmp = create_bitmap_ex(8, 24, 24);
    clear_to_color(bmp, 0);
    textprintf_ex(bmp, font_, 8, 8, 1, -1, "%c", c);
    std::vector<int> cell;
    *outside = 0;
    for (int y = 0; y < 24; y++) {
      for (int x = 0; x < 24; x++) {
        bool inside = x >= 8 && x < 16 && y >= 8 && y < 16;
        int p = getpixel(bmp, x, y);
        // The cell's 64 pixels go in row by row, so two glyphs compare equal only when every pixel
        // matches.
        if (inside) cell.push_back(p);
        else if (p != 0) (*outside)++;
      }
    }
    destroy_bitmap(bmp);
    return cell;
  }

  // Counts the non-zero pixels inside the cell and ignores any ink outside it.
  static int ink_of(int c) {
    int outside = 0;
    int ink = 0;
    for (int p : glyph_pixels(c, &outside)) ink += p != 0;
    return ink;
  }

  static FONT *font_;
};

FONT *AssetsTest::font_ = nullptr;

TEST_F(AssetsTest, FontIsAnEightByEightMonoFont) {
  ASSERT_NE(font_, nullptr);
  EXPECT_TRUE(is_mono_font(font_));
  EXPECT_EQ(text_height(font_), 8);
  EXPECT_EQ(text_length(font_, "A"), 8);
  for (int c = FIRST_GLYPH; c <= LAST_GLYPH; c++) {
    char text[2] = {static_cast<char>(c), 0};
    EXPECT_EQ(text_length(font_, text), 8) << "glyph " << c;
  }
}

TEST_F(AssetsTest, EveryGlyphStaysInItsCellAndOnlyTheBlankIsEmpty) {
  ASSERT_NE(font_, nullptr);
  for (int c = FIRST_GLYPH; c <= LAST_GLYPH; c++) {
    int outside = 0;
    std::vector<int> cell = glyph_pixels(c, &outside);
    int ink = 0;
    for (int p : cell) {
      // Drawn in colour 1 on a transparent background, a mono glyph can only leave pixels of 0 or
      // 1.
      EXPECT_TRUE(p == 0 || p == 1) << "glyph " << c << " drew colour " << p;
      ink += p != 0;
    }
    EXPECT_EQ(outside, 0) << "glyph " << c;
    if (c == ' ')
      EXPECT_EQ(ink, 0) << "the blank must be empty: the prompts' cursor is a swapped-colour blank";
    else
      EXPECT_GT(ink, 0) << "glyph " << c;
  }
}

TEST_F(AssetsTest, BlankWithBackgroundIsASolidCell) {
  ASSERT_NE(font_, nullptr);
  BITMAP *bmp = create_bitmap_ex(8, 8, 8);
  clear_to_color(bmp, 0);
  // With background colour 7, the blank should fill all 8 x 8 = 64 pixels of its cell with 7.
  textprintf_ex(bmp, font_, 0, 0, 3, 7, " ");
  int solid = 0;
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) solid += getpixel(bmp, x, y) == 7;
  destroy_bitmap(bmp);
  EXPECT_EQ(solid, 64);
}

TEST_F(AssetsTest, TileGlyphsHaveInkButLetTheFieldShowThrough) {
  ASSERT_NE(font_, nullptr);
  for (int c : TILE_GLYPHS) {
    // A tile with 64 ink pixels would hide the whole cell, and one with 0 would show nothing.
    int ink = ink_of(c);
    EXPECT_GT(ink, 0) << "tile " << c;
    EXPECT_LT(ink, 64) << "tile " << c;
  }
}

TEST_F(AssetsTest, GlyphsAreAllDifferent) {
  // Text read back from a frame tells glyphs apart by their pixels.
  ASSERT_NE(font_, nullptr);
  std::set<std::vector<int>> seen;
  for (int c = FIRST_GLYPH; c <= LAST_GLYPH; c++) {
    int outside = 0;
    // insert's second member is false when an equal pixel vector is already in the set.
    EXPECT_TRUE(seen.insert(glyph_pixels(c, &outside)).second) << "glyph " << c << " repeats another";
  }
}

TEST_F(AssetsTest, TitleIs320By200WithBlackAndWhiteWhereTheMenuLooks) {
  PALETTE pal;
  BITMAP *title = load_bitmap("data/title.pcx", pal);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->w, 320);
  EXPECT_EQ(title->h, 200);
  EXPECT_EQ(bitmap_color_depth(title), 8);
  destroy_bitmap(title);

  // The menu's texts use entries 0 and 15 directly.
  EXPECT_EQ(pal[0].r + pal[0].g + pal[0].b, 0);
  EXPECT_EQ(pal[15].r, 63);
  EXPECT_EQ(pal[15].g, 63);
  EXPECT_EQ(pal[15].b, 63);

  // The panel asks for the entries nearest black and white.
  select_palette(pal);
  // makecol8 picks the nearest entry of the selected palette, so the title's palette is selected
  // around these two calls and then put back.
  int black = makecol8(0, 0, 0);
  int white = makecol8(255, 255, 255);
  unselect_palette();
  // Palette components run from 0 to 63. Black may sum to at most 6, and white must reach at least
  // 180 of the 189 possible.
  EXPECT_LE(pal[black].r + pal[black].g + pal[black].b, 6);
  EXPECT_GE(pal[white].r + pal[white].g + pal[white].b, 3 * 60);
}

TEST_F(AssetsTest, BattlePicturesAreSmallSpritesInGameColours) {
  const char *const names[] = {"data/attack1.pcx", "data/attack2.pcx", "data/attack3.pcx"};
  for (const char *name : names) {
    BITMAP *pic = load_bitmap(name, nullptr);
    ASSERT_NE(pic, nullptr) << name;
    EXPECT_GE(pic->w, 16) << name;
    EXPECT_LE(pic->w, 28) << name;
    EXPECT_GE(pic->h, 8) << name;
    EXPECT_LE(pic->h, 12) << name;
    // Index 0 counts as transparent. drawn must exceed a quarter of the picture, for example more
    // than 60 pixels on a 24 x 10 sprite.
    int transparent = 0, drawn = 0, beyond = 0;
    for (int y = 0; y < pic->h; y++) {
      for (int x = 0; x < pic->w; x++) {
        int p = getpixel(pic, x, y);
        transparent += p == 0;
        drawn += p != 0;
        beyond += p > 15;  // entries past 15 are not the game's colours
      }
    }
    EXPECT_GT(transparent, 0) << name;
    EXPECT_GT(drawn, pic->w * pic->h / 4) << name;
    EXPECT_EQ(beyond, 0) << name;
    destroy_bitmap(pic);
  }
}

// A sample value as a signed offset from silence, in -1..1.
double sample_at(const SAMPLE *s, unsigned long i) {
  // 8-bit data is unsigned around 128 and 16-bit data around 32768, so a byte of 192 gives (192 -
  // 128) / 128 = 0.5.
  if (s->bits == 8) return (static_cast<const unsigned char *>(s->data)[i] - 128) / 128.0;
  return (static_cast<const unsigned short *>(s->data)[i] - 32768) / 32768.0;
}

struct SoundCase {
  const char *name;
  double min_seconds, max_seconds;
};

TEST_F(AssetsTest, SoundsLoadAsShortAudibleMonoSamples) {
  const SoundCase cases[] = {
      {"data/bop.wav", 0.03, 0.15},
      {"data/move.wav", 0.4, 1.2},
      {"data/ahahaa.wav", 0.5, 1.2},
      {"data/poof.wav", 0.15, 0.6},
  };
  for (const SoundCase &c : cases) {
    SAMPLE *s = load_wav(c.name);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(s->stereo, 0) << c.name;
    ASSERT_GT(s->freq, 0) << c.name;
    // Length in sample frames divided by frames per second: 11025 frames at 22050 Hz last 0.5 s.
    double seconds = static_cast<double>(s->len) / s->freq;
    EXPECT_GE(seconds, c.min_seconds) << c.name;
    EXPECT_LE(seconds, c.max_seconds) << c.name;
    double peak = 0.0;
    for (unsigned long i = 0; i < s->len; i++) peak = std::max(peak, std::abs(sample_at(s, i)));
    // A peak above 0.3 of full scale keeps the sound audible. A last value within 0.01 of silence
    // avoids a click when the sound ends.
    EXPECT_GT(peak, 0.3) << c.name;
    EXPECT_LE(std::abs(sample_at(s, s->len - 1)), 0.01) << c.name << " ends with a click";
    destroy_sample(s);
  }
}

TEST_F(AssetsTest, MarchLoopStartsAndEndsAtSilence) {
  // The march is looped while armies move: both ends meet without a click.
  SAMPLE *s = load_wav("data/move.wav");
  ASSERT_NE(s, nullptr);
  // More than two frames keep the first and last index apart.
  ASSERT_GT(s->len, 2u);
  EXPECT_LE(std::abs(sample_at(s, 0)), 0.01);
  EXPECT_LE(std::abs(sample_at(s, s->len - 1)), 0.01);
  // Both ends sit near silence and within 0.01 of each other, so the loop joins without a jump.
  EXPECT_LE(std::abs(sample_at(s, s->len - 1) - sample_at(s, 0)), 0.01);
  destroy_sample(s);
}

}  // namespace
