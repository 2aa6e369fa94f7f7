/*
 * Checks and repairs UTF-8. text_valid_sequence measures one sequence, and the other functions
 * walk the text by the lengths it returns: one stops at the first 0, the others overwrite that
 * byte with '?' and go on.
 */
#include "shell/text_valid.h"

#include <cstring>

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing past
// U+10FFFF. Allegro would decode such bytes into code points it cannot
// encode again.
size_t text_valid_sequence(const unsigned char *text, size_t left) {
  if (left == 0) return 0;
  unsigned char c = text[0];
  if (c < 0x80) return 1;
  size_t need;
  // Some lead bytes narrow the second byte's range. E0 needs at least A0, which rules out overlong
  // forms, and ED allows at most 9F, which rules out surrogates.
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (left < need) return 0;
  if (text[1] < low || text[1] > high) return 0;
  for (size_t i = 2; i < need; i++) {
    if (text[i] < 0x80 || text[i] > 0xBF) return 0;
  }
  return need;
}

void text_make_valid_bytes(char *text, size_t length) {
  unsigned char *p = reinterpret_cast<unsigned char *>(text);
  size_t i = 0;
  while (i < length) {
    size_t n = text_valid_sequence(p + i, length - i);
    // Only the first byte is replaced before resuming. For C3 41, C3 becomes '?' and 41 stays 'A'.
    if (n == 0) {
      p[i] = '?';
      n = 1;
    }
    i += n;
  }
}

void text_make_valid(char *text) {
  if (text) text_make_valid_bytes(text, strlen(text));
}

bool text_is_valid(const char *text) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  size_t left = strlen(text);
  while (left > 0) {
    size_t n = text_valid_sequence(p, left);
    if (n == 0) return false;
    p += n;
    left -= n;
  }
  return true;
}
