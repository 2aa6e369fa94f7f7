// Reads an xwd screenshot of the game's window and writes its pixels as text
// for the end-to-end harness: the window's pixels, and the logical frame's
// pixels sampled at the middle of each stretched logical pixel.
//
// Usage: xwd_pixels SHOT.xwd WINDOW.txt LOGICAL.txt SX SY SW SH LW LH
// (SW or SH 0: no logical frame is written). Prints "width height" of the
// window. Each line of the text files is "r,g,b", row by row.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int HEADER_WORDS = 25;

// Gives the big-endian 32-bit word at byte offset i.
uint32_t word_at(const std::vector<unsigned char> &bytes, size_t i)
{
  return (uint32_t)bytes[i] << 24 | (uint32_t)bytes[i + 1] << 16 | (uint32_t)bytes[i + 2] << 8 | bytes[i + 3];
}

// Gives the number of the lowest set bit of a mask, 0 for no bits.
int mask_shift(uint32_t mask)
{
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    shift++;
  }
  return shift;
}

bool read_file(const char *path, std::vector<unsigned char> &bytes)
{
  FILE *f = std::fopen(path, "rb");
  if (!f)
    return false;
  unsigned char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc != 10) {
    std::fprintf(stderr, "usage: xwd_pixels SHOT.xwd WINDOW.txt LOGICAL.txt SX SY SW SH LW LH\n");
    return 2;
  }
  std::vector<unsigned char> bytes;
  if (!read_file(argv[1], bytes) || bytes.size() < HEADER_WORDS * 4) {
    std::fprintf(stderr, "xwd_pixels: cannot read %s\n", argv[1]);
    return 1;
  }
  uint32_t header_size = word_at(bytes, 0);
  uint32_t format = word_at(bytes, 8);
  uint32_t width = word_at(bytes, 16);
  uint32_t height = word_at(bytes, 20);
  uint32_t byte_order = word_at(bytes, 28);
  uint32_t bits_per_pixel = word_at(bytes, 44);
  uint32_t bytes_per_line = word_at(bytes, 48);
  uint32_t masks[3] = {word_at(bytes, 56), word_at(bytes, 60), word_at(bytes, 64)};
  uint32_t colours = word_at(bytes, 76);
  // Only the ZPixmap layout with 24 or 32 bits a pixel that Xvfb gives.
  if (format != 2 || (bits_per_pixel != 32 && bits_per_pixel != 24) || width == 0 || height == 0 ||
      width > 16384 || height > 16384) {
    std::fprintf(stderr, "xwd_pixels: unsupported layout in %s\n", argv[1]);
    return 1;
  }
  uint64_t data = (uint64_t)header_size + 12ull * colours;
  if (data + (uint64_t)bytes_per_line * height > bytes.size() || bytes_per_line * 8ull < (uint64_t)width * bits_per_pixel) {
    std::fprintf(stderr, "xwd_pixels: %s is cut short\n", argv[1]);
    return 1;
  }
  int shifts[3] = {mask_shift(masks[0]), mask_shift(masks[1]), mask_shift(masks[2])};
  uint32_t step = bits_per_pixel / 8;

  std::vector<uint32_t> rgb((size_t)width * height);
  for (uint32_t y = 0; y < height; y++) {
    const unsigned char *row = &bytes[data + (uint64_t)y * bytes_per_line];
    for (uint32_t x = 0; x < width; x++) {
      const unsigned char *p = row + (size_t)x * step;
      uint32_t v = 0;
      for (uint32_t k = 0; k < step; k++)
        v |= (uint32_t)p[k] << (byte_order == 0 ? 8 * k : 8 * (step - 1 - k));
      uint32_t c = 0;
      for (int k = 0; k < 3; k++)
        c = c << 8 | ((v & masks[k]) >> shifts[k] & 255);
      rgb[(size_t)y * width + x] = c;
    }
  }

  FILE *window = std::fopen(argv[2], "w");
  if (!window)
    return 1;
  for (uint32_t c : rgb)
    std::fprintf(window, "%u,%u,%u\n", c >> 16, c >> 8 & 255, c & 255);
  std::fclose(window);

  long sx = std::atol(argv[4]), sy = std::atol(argv[5]), sw = std::atol(argv[6]), sh = std::atol(argv[7]);
  long lw = std::atol(argv[8]), lh = std::atol(argv[9]);
  if (sw > 0 && sh > 0 && lw > 0 && lh > 0) {
    FILE *logical = std::fopen(argv[3], "w");
    if (!logical)
      return 1;
    for (long y = 0; y < lh; y++) {
      long wy = sy + (2 * y + 1) * sh / (2 * lh);
      for (long x = 0; x < lw; x++) {
        long wx = sx + (2 * x + 1) * sw / (2 * lw);
        if (wx < 0 || wy < 0 || wx >= (long)width || wy >= (long)height) {
          std::fputs("outside\n", logical);
          continue;
        }
        uint32_t c = rgb[(size_t)wy * width + wx];
        std::fprintf(logical, "%u,%u,%u\n", c >> 16, c >> 8 & 255, c & 255);
      }
    }
    std::fclose(logical);
  }
  std::printf("%u %u\n", width, height);
  return 0;
}
