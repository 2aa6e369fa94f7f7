// Texts from the network made safe for Allegro: every byte sequence that is
// not valid UTF-8 becomes '?', valid text stays as it is, and what comes out
// can be drawn without the library losing its way.
#include <gtest/gtest.h>

#include <string>

#include "shell/text_valid.h"
#include "test_support.h"

namespace {

struct Case {
  const char *what;
  std::string in;
  std::string out;
};

const Case CASES[] = {
    {"plain ASCII", "hello, world", "hello, world"},
    {"empty", "", ""},
    {"the hostile chat line", "hi \xFF\x8D\x8D\x8D\x8D\x8D\x8D\x8D there", "hi ???????? there"},
    {"two-byte letter", "caf\xC3\xA9", "caf\xC3\xA9"},
    {"three-byte sign", "\xE2\x82\xAC" "5", "\xE2\x82\xAC" "5"},
    {"four-byte sign", "\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
    {"lone continuation bytes", "a\x80\xBF" "b", "a??b"},
    {"overlong slash", "\xC0\xAF", "??"},
    {"overlong three-byte", "\xE0\x80\xAF", "???"},
    {"overlong four-byte", "\xF0\x8F\xBF\xBF", "????"},
    {"lowest four-byte", "\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
    {"highest four-byte", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    {"surrogate half", "\xED\xA0\x80", "???"},
    {"past U+10FFFF", "\xF4\x90\x80\x80", "????"},
    {"five-byte lead", "\xF8\x88\x80\x80\x80", "?????"},
    {"lead past F4", "\xF5\x80\x80\x80", "????"},
    {"last byte out of range", "\xE2\x82\xC0", "???"},
    {"third of four out of range", "\xF0\x9F\x7F\x80", "??\x7F?"},
    {"cut short at the end", "ab\xE2\x82", "ab??"},
    {"cut short by the next letter", "\xE2" "x" "\xC3", "?x?"},
    {"cut in the middle of a word", "\xC3" "A\xC3\xA9", "?A\xC3\xA9"},
    {"FE and FF", "\xFE\xFF", "??"},
};

TEST(TextValid, ReplacesEveryInvalidSequenceAndKeepsValidText) {
  for (const Case &c : CASES) {
    std::string text = c.in;
    text_make_valid(&text[0]);
    EXPECT_EQ(text, c.out) << c.what;
    EXPECT_TRUE(text_is_valid(text.c_str())) << c.what;
    EXPECT_EQ(text_is_valid(c.in.c_str()), c.in == c.out) << c.what;
  }
}

TEST(TextValid, BytesFormStopsAtTheGivenLength) {
  char buffer[] = "\xC3\xA9\xC3\xA9";
  // A cut through the second letter leaves its first byte alone and bad.
  text_make_valid_bytes(buffer, 3);
  EXPECT_EQ(std::string(buffer), "\xC3\xA9?\xA9");
}

TEST(TextValid, EveryByteStringComesOutDrawable) {
  test_allegro_start();
  BITMAP *bmp = create_bitmap(320, 8);
  ASSERT_NE(bmp, nullptr);
  // Every lead byte followed by every kind of next byte, the pattern that
  // sends the library's encoder into its endless loop.
  for (int lead = 0x80; lead <= 0xFF; lead++) {
    for (int next : {0x41, 0x80, 0x8D, 0xBF, 0xC0}) {
      std::string text = "x";
      text += static_cast<char>(lead);
      for (int i = 0; i < 7; i++) text += static_cast<char>(next);
      text_make_valid(&text[0]);
      ASSERT_TRUE(text_is_valid(text.c_str()));
      char copy[64];
      ustrzcpy(copy, sizeof copy, text.c_str());
      textprintf_ex(bmp, font, 0, 0, 1, 0, "%s", text.c_str());
      EXPECT_EQ(ustrlen(copy), ustrlen(text.c_str()));
    }
  }
  destroy_bitmap(bmp);
}

}  // namespace
