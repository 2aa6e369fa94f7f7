// Shared by the fuzz targets: a reader over the input bytes and the one way
// a check fails (abort, which libFuzzer and the replay both report).
#pragma once

#include <cstddef>
#include <cstdint>

// Reads the input front to back; past its end every read gives zeros.
struct FuzzReader {
  const uint8_t *p;
  size_t left;

  bool empty() const { return left == 0; }
  uint8_t byte() {
    if (left == 0) return 0;
    left--;
    return *p++;
  }
  unsigned u16() {
    unsigned high = byte();
    return (high << 8) | byte();
  }
  // Up to n bytes from the input; *out points at them.
  size_t take(size_t n, const uint8_t **out) {
    if (n > left) n = left;
    *out = p;
    p += n;
    left -= n;
    return n;
  }
};

// Prints what broke and aborts.
[[noreturn]] void fuzz_fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Sends the game's own printed trace to /dev/null unless FUZZ_VERBOSE is set.
void fuzz_quiet_stdout();
