// The title picture: a dusk landscape with a castle and the name in big
// bevelled gold letters, 320x200 with its own palette.
#include "assets.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int WIDTH = 320;
constexpr int HEIGHT = 200;
constexpr char TITLE_TEXT[] = "KESTMOOR";

// Colour ramps of the title palette: first entry and length.
struct Ramp {
  int first, count;
};
constexpr Ramp SKY = {16, 48};
constexpr Ramp MOUNTAIN = {64, 16};
constexpr Ramp RIM = {80, 8};
constexpr Ramp HILL = {88, 16};
constexpr Ramp GROUND = {104, 24};
constexpr Ramp GOLD = {128, 32};
constexpr int LETTER_OUTLINE = 160;
constexpr int LETTER_SHADOW = 161;
constexpr Ramp SPARKLE = {162, 6};
constexpr Ramp MOON = {168, 8};
constexpr Ramp STAR = {176, 8};
constexpr Ramp STONE = {184, 16};
constexpr Ramp GLOW = {200, 8};
constexpr Ramp TREE = {208, 8};
constexpr Ramp SPARE = {224, 32};

constexpr int HORIZON = 128;  // the sky's lowest row, hidden behind the land

// A colour in 6-bit components.
struct Colour {
  double r, g, b;
};

// Letter placement: the glyphs are smoothed, then scaled to this size.
constexpr int LETTER_WIDTH = 32;
constexpr int LETTER_HEIGHT = 36;
constexpr int LETTER_GAP = 5;
constexpr int LETTER_TOP = 13;
constexpr int SMOOTH_SCALE = 8;  // three doublings of the 8x8 glyph

// The picture's pixels before they go into the bitmap.
struct Canvas {
  unsigned char pixel[HEIGHT][WIDTH];
};

const int BAYER[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Gives a fixed pseudo-random value in 0..1 for integer i and a seed.
double hash01(int i, uint32_t seed)
{
  uint32_t h = (uint32_t)i * 2654435761u ^ seed * 2246822519u;
  h ^= h >> 15;
  h *= 2246822519u;
  h ^= h >> 13;
  h *= 3266489917u;
  h ^= h >> 16;
  return (double)(h & 0xffffff) / 16777216.0;
}

// Gives smooth 1-D noise in 0..1 at x, with features `period` pixels apart.
double noise1(double x, double period, uint32_t seed)
{
  double p = x / period;
  int i = (int)std::floor(p);
  double f = p - i;
  double s = f * f * (3.0 - 2.0 * f);
  return hash01(i, seed) * (1.0 - s) + hash01(i + 1, seed) * s;
}

// Gives fractal noise in about 0..1: four octaves of noise1.
double fractal1(double x, double period, uint32_t seed)
{
  double sum = 0.0;
  double weight = 0.5;
  for (int octave = 0; octave < 4; octave++) {
    sum += weight * noise1(x, period, seed + octave * 101u);
    period /= 2.0;
    weight /= 2.0;
  }
  return sum / 0.9375;
}

// Gives v limited to lo..hi.
double clamp(double v, double lo, double hi)
{
  return v < lo ? lo : (v > hi ? hi : v);
}

// Gives the mix of a and b at t (0 gives a).
Colour mix(Colour a, Colour b, double t)
{
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Gives nothing; fills a ramp through the given stops, spaced evenly.
void ramp_fill(PALETTE pal, Ramp ramp, const Colour *stops, int stop_count)
{
  for (int i = 0; i < ramp.count; i++) {
    double t = ramp.count > 1 ? (double)i / (ramp.count - 1) : 0.0;
    double pos = t * (stop_count - 1);
    int s = (int)pos;
    if (s >= stop_count - 1)
      s = stop_count - 2;
    Colour c = stop_count > 1 ? mix(stops[s], stops[s + 1], pos - s) : stops[0];
    palette_set(pal, ramp.first + i, (int)std::lround(c.r), (int)std::lround(c.g),
                (int)std::lround(c.b));
  }
}

// Gives nothing; builds the whole title palette. Entries 0 and 15 are the
// black and white of the menu's texts; the rest of 1 to 15 keep the game's
// colours (10 to 12 the accents that stay in place during a game).
void title_palette(PALETTE pal)
{
  palette_game(pal);
  palette_set(pal, 0, 0, 0, 0);
  palette_set(pal, 15, 63, 63, 63);

  const Colour sky[] = {{2, 2, 10}, {8, 5, 22}, {22, 10, 32}, {42, 16, 32}, {58, 30, 22}, {63, 46, 22}};
  ramp_fill(pal, SKY, sky, 6);
  const Colour mountain[] = {{9, 6, 18}, {16, 11, 28}, {28, 19, 36}};
  ramp_fill(pal, MOUNTAIN, mountain, 3);
  const Colour rim[] = {{34, 18, 30}, {62, 38, 26}};
  ramp_fill(pal, RIM, rim, 2);
  const Colour hill[] = {{3, 8, 10}, {8, 16, 16}, {14, 24, 20}};
  ramp_fill(pal, HILL, hill, 3);
  const Colour ground[] = {{10, 22, 8}, {6, 15, 6}, {2, 7, 3}};
  ramp_fill(pal, GROUND, ground, 3);
  const Colour gold[] = {{14, 5, 0}, {34, 16, 2}, {52, 32, 6}, {62, 50, 16}, {63, 62, 44}};
  ramp_fill(pal, GOLD, gold, 5);
  palette_set(pal, LETTER_OUTLINE, 6, 2, 0);
  palette_set(pal, LETTER_SHADOW, 1, 1, 5);
  const Colour sparkle[] = {{48, 40, 24}, {63, 63, 60}};
  ramp_fill(pal, SPARKLE, sparkle, 2);
  const Colour moon[] = {{36, 30, 30}, {60, 58, 48}, {63, 63, 58}};
  ramp_fill(pal, MOON, moon, 3);
  const Colour star[] = {{14, 12, 26}, {63, 63, 63}};
  ramp_fill(pal, STAR, star, 2);
  const Colour stone[] = {{2, 2, 6}, {8, 7, 14}, {16, 12, 20}};
  ramp_fill(pal, STONE, stone, 3);
  const Colour glow[] = {{40, 18, 0}, {63, 44, 10}, {63, 60, 36}};
  ramp_fill(pal, GLOW, glow, 3);
  const Colour tree[] = {{1, 3, 2}, {4, 9, 5}};
  ramp_fill(pal, TREE, tree, 2);
  // Entries the picture does not use: a plain grey ramp.
  const Colour spare[] = {{0, 0, 0}, {63, 63, 63}};
  ramp_fill(pal, SPARE, spare, 2);
}

// Gives the ramp entry for v in 0..1 at (x, y), dithered between neighbours.
int ramp_dither(Ramp ramp, double v, int x, int y)
{
  double pos = clamp(v, 0.0, 1.0) * (ramp.count - 1);
  int base = (int)pos;
  double threshold = (BAYER[y & 3][x & 3] + 0.5) / 16.0;
  if (pos - base > threshold && base < ramp.count - 1)
    base++;
  return ramp.first + base;
}

// Gives the ramp entry nearest to v in 0..1.
int ramp_pick(Ramp ramp, double v)
{
  return ramp.first + (int)std::lround(clamp(v, 0.0, 1.0) * (ramp.count - 1));
}

// Gives nothing; sets a pixel when it lies inside the picture.
void plot(Canvas &c, int x, int y, int colour)
{
  if (x >= 0 && x < WIDTH && y >= 0 && y < HEIGHT)
    c.pixel[y][x] = (unsigned char)colour;
}

// Gives nothing; fills a rectangle, clipped to the picture.
void fill_rect(Canvas &c, int x0, int y0, int x1, int y1, int colour)
{
  for (int y = y0; y <= y1; y++) {
    for (int x = x0; x <= x1; x++)
      plot(c, x, y, colour);
  }
}

// Gives nothing; paints the dusk sky, light at the horizon, dark at the top.
void draw_sky(Canvas &c)
{
  for (int y = 0; y <= HORIZON; y++) {
    double t = (double)y / HORIZON;
    double v = std::pow(t, 1.6);
    for (int x = 0; x < WIDTH; x++)
      c.pixel[y][x] = (unsigned char)ramp_dither(SKY, v, x, y);
  }
  for (int y = HORIZON + 1; y < HEIGHT; y++)
    std::memset(c.pixel[y], SKY.first + SKY.count - 1, WIDTH);
}

// Gives nothing; scatters stars over the dark upper sky.
void draw_stars(Canvas &c)
{
  for (int i = 0; i < 140; i++) {
    int x = (int)(hash01(i, 7) * WIDTH);
    double depth = hash01(i, 11);
    int y = (int)(depth * depth * 95.0);
    double bright = hash01(i, 13) * (1.0 - (double)y / 110.0);
    plot(c, x, y, ramp_pick(STAR, bright));
    if (bright > 0.72) {
      int dim = ramp_pick(STAR, bright * 0.45);
      plot(c, x - 1, y, dim);
      plot(c, x + 1, y, dim);
      plot(c, x, y - 1, dim);
      plot(c, x, y + 1, dim);
    }
  }
}

// Gives nothing; draws the moon with a faint halo and a few darker seas.
void draw_moon(Canvas &c, int cx, int cy, int radius)
{
  for (int y = cy - radius * 2; y <= cy + radius * 2; y++) {
    for (int x = cx - radius * 2; x <= cx + radius * 2; x++) {
      double d = std::hypot(x - cx + 0.5, y - cy + 0.5);
      if (d > radius) {
        double halo = 1.0 - (d - radius) / radius;
        if (halo > 0.0 && BAYER[y & 3][x & 3] < halo * halo * 4.0)
          plot(c, x, y, STAR.first + 1);
        continue;
      }
      double light = 0.55 + 0.45 * ((cx - x) * 0.5 + (cy - y) * 0.7) / radius;
      double sea = noise1(x * 1.7 + y * 3.1, 5.0, 23) * noise1(y * 2.3 - x, 4.0, 29);
      if (sea > 0.45)
        light -= 0.3;
      plot(c, x, y, ramp_dither(MOON, light, x, y));
    }
  }
}

// A range of mountains: where its crests lie and how light it is.
struct Range {
  double base, height;  // lowest crest row and the peaks' rise above it
  double period;        // spacing of the main peaks
  uint32_t seed;
  double shade;         // added to the ramp position: far ranges are lighter
};

constexpr Range FAR_RANGE = {112.0, 50.0, 110.0, 41, 0.35};
constexpr Range NEAR_RANGE = {128.0, 30.0, 70.0, 53, -0.2};

// Gives the range's top row at column x.
double range_ridge(const Range &r, double x)
{
  double ridged = 1.0 - std::fabs(2.0 * fractal1(x, r.period, r.seed) - 1.0);
  return r.base - r.height * ridged * ridged - 6.0 * noise1(x, r.period / 3.0, r.seed + 7);
}

// Gives nothing; draws one range, the slopes facing the sunset lit and the
// crests rimmed with its glow.
void draw_range(Canvas &c, const Range &r)
{
  for (int x = 0; x < WIDTH; x++) {
    int top = (int)range_ridge(r, x);
    double slope = range_ridge(r, x + 3) - range_ridge(r, x - 3);
    double face = clamp(-slope / 8.0, -1.0, 1.0);
    for (int y = top; y < HEIGHT; y++) {
      int depth = y - top;
      int rim = r.shade > 0.0 ? 2 : 1;
      if (depth < rim && face > -0.1) {
        plot(c, x, y, ramp_pick(RIM, (depth == 0 ? 0.6 : 0.2) + r.shade + 0.3 * face));
        continue;
      }
      double gully = noise1(x + depth * 0.7 * (face > 0 ? 1.0 : -1.0), 5.0, r.seed + 13) - 0.5;
      double light = (0.22 * face + 0.12 * gully) * std::exp(-depth / 30.0);
      double haze = clamp((y - 80.0) / 60.0, 0.0, 1.0) * 0.45;
      plot(c, x, y, ramp_dither(MOUNTAIN, 0.2 + r.shade + haze + light, x, y));
    }
  }
}

// Gives nothing; draws the far and the near mountains.
void draw_mountains(Canvas &c)
{
  draw_range(c, FAR_RANGE);
  draw_range(c, NEAR_RANGE);
}

// Gives the rolling middle hills' top row at column x.
int hill_ridge(int x)
{
  double rise = x > 200 ? (x - 200) / 120.0 : 0.0;  // the castle's hill on the right
  return (int)(142.0 - 9.0 * fractal1(x, 70.0, 71) - 22.0 * std::sin(rise * 3.14159) * rise);
}

// Gives nothing; draws the middle hills, darker toward their foot.
void draw_hills(Canvas &c)
{
  for (int x = 0; x < WIDTH; x++) {
    int top = hill_ridge(x);
    for (int y = top; y < HEIGHT; y++) {
      double v = 0.85 - (y - top) / 30.0;
      if (y - top == 0)
        v = 1.0;
      plot(c, x, y, ramp_dither(HILL, v, x, y));
    }
  }
}

// Gives nothing; draws a battlement row of merlons along the top of a wall.
void draw_merlons(Canvas &c, int x0, int x1, int y, int colour)
{
  for (int x = x0; x <= x1; x += 3)
    fill_rect(c, x, y - 2, x + 1 < x1 ? x + 1 : x1, y - 1, colour);
}

// Gives nothing; draws a round tower with a pointed roof and a pennant.
void draw_tower(Canvas &c, int cx, int base, int height, int half_width, int dark, int lit)
{
  int top = base - height;
  fill_rect(c, cx - half_width, top, cx + half_width, base, dark);
  // The sunset is behind and to the left: a lit seam on that side.
  fill_rect(c, cx - half_width, top, cx - half_width, base, lit);
  int roof = half_width * 2 + 3;
  for (int i = 0; i < roof; i++) {
    int w = (half_width + 1) * (roof - i) / roof;
    fill_rect(c, cx - w, top - 1 - i, cx + w, top - 1 - i, dark);
  }
  int tip = top - roof;
  fill_rect(c, cx, tip - 4, cx, tip - 1, dark);
  fill_rect(c, cx + 1, tip - 4, cx + 4, tip - 3, dark);
  fill_rect(c, cx + 1, tip - 3, cx + 3, tip - 3, ramp_pick(GLOW, 0.2));
}

// Gives nothing; draws a small lit window.
void draw_window(Canvas &c, int x, int y)
{
  fill_rect(c, x, y, x, y + 2, ramp_pick(GLOW, 0.6));
  plot(c, x, y, ramp_pick(GLOW, 1.0));
}

// Gives nothing; draws the castle on its hill, a dark silhouette with lit windows.
void draw_castle(Canvas &c)
{
  int dark = ramp_pick(STONE, 0.15);
  int mid = ramp_pick(STONE, 0.5);
  int lit = ramp_pick(STONE, 1.0);
  int base = hill_ridge(262) + 4;

  // Curtain wall with battlements and a gate.
  fill_rect(c, 236, base - 18, 290, base, dark);
  draw_merlons(c, 236, 290, base - 18, dark);
  fill_rect(c, 236, base - 18, 290, base - 18, mid);
  fill_rect(c, 259, base - 8, 265, base, ramp_pick(STONE, 0.0));
  for (int x = 260; x <= 264; x++)
    plot(c, x, base - 9, ramp_pick(STONE, 0.0));

  // The keep, taller, behind the gate.
  fill_rect(c, 252, base - 34, 272, base - 18, dark);
  draw_merlons(c, 252, 272, base - 34, dark);
  fill_rect(c, 252, base - 34, 252, base - 19, lit);
  draw_window(c, 258, base - 29);
  draw_window(c, 266, base - 29);
  draw_window(c, 262, base - 24);

  draw_tower(c, 236, base, 30, 4, dark, lit);
  draw_tower(c, 290, base, 26, 4, dark, lit);
  draw_tower(c, 262, base - 34, 12, 3, dark, lit);
  draw_window(c, 236, base - 22);
  draw_window(c, 290, base - 18);
  draw_window(c, 246, base - 12);
  draw_window(c, 280, base - 12);
}

// Gives the foreground's top row at column x: low at the middle, rising to the sides.
int ground_ridge(int x)
{
  double side = std::fabs(x - 160.0) / 160.0;
  return (int)(160.0 - 10.0 * side * side - 4.0 * fractal1(x, 60.0, 83));
}

// Gives nothing; draws the near meadow in a calm gradient.
void draw_ground(Canvas &c)
{
  for (int x = 0; x < WIDTH; x++) {
    int top = ground_ridge(x);
    for (int y = top; y < HEIGHT; y++) {
      double v = (y - top) / 44.0;
      if (y == top)
        v = -0.2;
      plot(c, x, y, ramp_dither(GROUND, v, x, y));
    }
  }
}

// Gives nothing; draws one fir tree as a layered silhouette.
void draw_fir(Canvas &c, int cx, int base, int height)
{
  int dark = ramp_pick(TREE, 0.0);
  int edge = ramp_pick(TREE, 1.0);
  fill_rect(c, cx - 1, base - 3, cx, base, dark);
  for (int y = base - 3; y >= base - height; y--) {
    int from_top = y - (base - height);
    int layer_pos = from_top % 5;
    int w = (from_top * 2 / 5) + layer_pos / 2 + 1;
    fill_rect(c, cx - w, y, cx + w - 1, y, dark);
    if (layer_pos == 4 || y == base - height)
      plot(c, cx - w, y, edge);
  }
}

// Gives nothing; plants groups of fir trees at both sides, clear of the menu panel.
void draw_trees(Canvas &c)
{
  const int left_x[] = {6, 18, 30, 44, 58, 74};
  const int left_h[] = {34, 26, 38, 24, 30, 20};
  for (int i = 0; i < 6; i++)
    draw_fir(c, left_x[i], ground_ridge(left_x[i]) + 8 + i % 2 * 3, left_h[i]);
  const int right_x[] = {244, 258, 272, 288, 304, 316};
  const int right_h[] = {18, 26, 22, 32, 38, 30};
  for (int i = 0; i < 6; i++)
    draw_fir(c, right_x[i], ground_ridge(right_x[i]) + 8 + i % 2 * 3, right_h[i]);
}

// Gives nothing; doubles a mask with the EPX rule, which rounds off stair steps.
void epx_double(const std::vector<unsigned char> &src, int w, int h, std::vector<unsigned char> &dst)
{
  dst.assign((size_t)w * h * 4, 0);
  auto at = [&](int x, int y) -> unsigned char {
    if (x < 0 || y < 0 || x >= w || y >= h)
      return 0;
    return src[(size_t)y * w + x];
  };
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      unsigned char p = at(x, y), a = at(x, y - 1), b = at(x + 1, y), cc = at(x - 1, y),
                    d = at(x, y + 1);
      unsigned char o1 = p, o2 = p, o3 = p, o4 = p;
      if (cc == a && cc != d && a != b)
        o1 = a;
      if (a == b && a != cc && b != d)
        o2 = b;
      if (d == cc && d != b && cc != a)
        o3 = cc;
      if (b == d && b != a && d != cc)
        o4 = d;
      size_t row = (size_t)(2 * y) * (2 * w);
      dst[row + 2 * x] = o1;
      dst[row + 2 * x + 1] = o2;
      dst[row + 2 * w + 2 * x] = o3;
      dst[row + 2 * w + 2 * x + 1] = o4;
    }
  }
}

// Gives nothing; fills `mask` (LETTER_WIDTH x LETTER_HEIGHT) with the smoothed glyph c.
void letter_mask(int c, unsigned char mask[LETTER_HEIGHT][LETTER_WIDTH])
{
  const unsigned char *rows = font_glyph(c);
  int w = GLYPH_SIZE, h = GLYPH_SIZE;
  std::vector<unsigned char> img((size_t)w * h), next;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++)
      img[(size_t)y * w + x] = (rows[y] & (0x80 >> x)) ? 1 : 0;
  }
  for (int s = 1; s < SMOOTH_SCALE; s *= 2) {
    epx_double(img, w, h, next);
    img.swap(next);
    w *= 2;
    h *= 2;
  }
  // The ink covers glyph columns 0..6 and rows 0..6; map the letter box onto them.
  double sx = 7.0 * SMOOTH_SCALE / LETTER_WIDTH;
  double sy = 7.0 * SMOOTH_SCALE / LETTER_HEIGHT;
  for (int y = 0; y < LETTER_HEIGHT; y++) {
    for (int x = 0; x < LETTER_WIDTH; x++) {
      int gx = (int)((x + 0.5) * sx);
      int gy = (int)((y + 0.5) * sy);
      mask[y][x] = img[(size_t)gy * w + gx];
    }
  }
}

// The title's letters as one mask over the whole picture.
struct TitleMask {
  unsigned char ink[HEIGHT][WIDTH];
};

// Gives the first and last ink columns of a letter mask (0 and -1 when blank).
void letter_extent(unsigned char mask[LETTER_HEIGHT][LETTER_WIDTH], int &first, int &last)
{
  first = LETTER_WIDTH;
  last = -1;
  for (int y = 0; y < LETTER_HEIGHT; y++) {
    for (int x = 0; x < LETTER_WIDTH; x++) {
      if (!mask[y][x])
        continue;
      if (x < first)
        first = x;
      if (x > last)
        last = x;
    }
  }
  if (last < 0)
    first = 0;
}

// Gives nothing; sets the mask of the whole title line, the letters spaced by
// their ink so that narrow ones (T) leave no hole.
void title_mask(TitleMask &m)
{
  std::memset(m.ink, 0, sizeof m.ink);
  constexpr int COUNT = (int)sizeof(TITLE_TEXT) - 1;
  static unsigned char glyph[COUNT][LETTER_HEIGHT][LETTER_WIDTH];
  int first[COUNT], last[COUNT];
  int total = 0;
  for (int i = 0; i < COUNT; i++) {
    letter_mask(TITLE_TEXT[i], glyph[i]);
    letter_extent(glyph[i], first[i], last[i]);
    total += last[i] - first[i] + 1 + (i > 0 ? LETTER_GAP : 0);
  }
  int pen = (WIDTH - total) / 2;
  for (int i = 0; i < COUNT; i++) {
    for (int y = 0; y < LETTER_HEIGHT; y++) {
      for (int x = first[i]; x <= last[i]; x++) {
        if (glyph[i][y][x])
          m.ink[LETTER_TOP + y][pen + x - first[i]] = 1;
      }
    }
    pen += last[i] - first[i] + 1 + LETTER_GAP;
  }
}

// Gives 1 when (x, y) is letter ink, 0 otherwise or outside.
int ink_at(const TitleMask &m, int x, int y)
{
  if (x < 0 || y < 0 || x >= WIDTH || y >= HEIGHT)
    return 0;
  return m.ink[y][x];
}

// Gives 1 when any pixel within `r` of (x, y) is ink.
int ink_near(const TitleMask &m, int x, int y, int r)
{
  for (int dy = -r; dy <= r; dy++) {
    for (int dx = -r; dx <= r; dx++) {
      if (ink_at(m, x + dx, y + dy))
        return 1;
    }
  }
  return 0;
}

// Gives the bevel light at an ink pixel: positive near edges facing up-left.
double bevel_light(const TitleMask &m, int x, int y)
{
  constexpr int DEPTH = 3;
  double light = 0.0;
  for (int k = 1; k <= DEPTH; k++) {
    double w = (DEPTH + 1 - k) / (double)DEPTH;
    light += w * ((1 - ink_at(m, x - k, y)) + (1 - ink_at(m, x, y - k)));
    light -= w * ((1 - ink_at(m, x + k, y)) + (1 - ink_at(m, x, y + k)));
  }
  return light / 4.0;
}

// Gives the metal's brightness down the letters: two bands, as polished gold.
double gold_band(double t)
{
  if (t < 0.5)
    return 0.92 - 0.5 * t;
  return 0.38 + 0.8 * (t - 0.5);
}

// Gives nothing; draws the name: shadow, dark outline, then the bevelled gold.
void draw_title_text(Canvas &c)
{
  static TitleMask m;
  title_mask(m);
  for (int y = 0; y < HEIGHT; y++) {
    for (int x = 0; x < WIDTH; x++) {
      if (ink_near(m, x - 3, y - 3, 1))
        c.pixel[y][x] = LETTER_SHADOW;
    }
  }
  for (int y = 0; y < HEIGHT; y++) {
    for (int x = 0; x < WIDTH; x++) {
      if (ink_at(m, x, y)) {
        double t = (double)(y - LETTER_TOP) / (LETTER_HEIGHT - 1);
        double v = gold_band(t) + 0.45 * bevel_light(m, x, y);
        c.pixel[y][x] = (unsigned char)ramp_pick(GOLD, v);
      } else if (ink_near(m, x, y, 1)) {
        c.pixel[y][x] = LETTER_OUTLINE;
      }
    }
  }
}

// Gives nothing; puts a four-pointed glint at (x, y).
void draw_sparkle(Canvas &c, int x, int y, int size)
{
  plot(c, x, y, SPARKLE.first + SPARKLE.count - 1);
  for (int i = 1; i <= size; i++) {
    int colour = ramp_pick(SPARKLE, 1.0 - (double)i / (size + 1));
    plot(c, x - i, y, colour);
    plot(c, x + i, y, colour);
    plot(c, x, y - i, colour);
    plot(c, x, y + i, colour);
  }
}

// Gives nothing; paints the whole picture.
void title_paint(Canvas &c)
{
  draw_sky(c);
  draw_stars(c);
  draw_moon(c, 44, 72, 10);
  draw_mountains(c);
  draw_hills(c);
  draw_castle(c);
  draw_ground(c);
  draw_trees(c);
  draw_title_text(c);
  draw_sparkle(c, 47, LETTER_TOP + 3, 4);
  draw_sparkle(c, 199, LETTER_TOP + 2, 3);
  draw_sparkle(c, 266, LETTER_TOP + 20, 3);
}

}  // namespace

int title_write(const char *path)
{
  static Canvas canvas;
  title_paint(canvas);
  BITMAP *bmp = create_bitmap_ex(8, WIDTH, HEIGHT);
  if (!bmp)
    return -1;
  for (int y = 0; y < HEIGHT; y++) {
    for (int x = 0; x < WIDTH; x++)
      bmp->line[y][x] = canvas.pixel[y][x];
  }
  PALETTE pal;
  title_palette(pal);
  int result = save_pcx(path, bmp, pal);
  destroy_bitmap(bmp);
  return result == 0 ? 0 : -1;
}
