/*
 * Tests for the line prompts, which draw a question on the screen updater's target and edit an
 * answer from scripted keys until Enter. Each test pushes its whole key sequence before calling
 * prompt_text or prompt_number, so the prompt runs to its end without blocking. A read hook can
 * sample the frame as each key is taken, which lets tests follow the cursor.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/game_state.h"
#include "shell/prompt.h"
#include "shell/screen_updater.h"
#include "test_support.h"

class PromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_allegro_start();
    test_keys_clear();
    net_mode = NET_MODE_LOCAL;
  }
  // Together the two checks prove the prompt read exactly the keys scripted for it: never more
  // than were pushed, and none left over.
  void TearDown() override {
    EXPECT_EQ(test_keys_starved(), 0);
    EXPECT_EQ(test_keys_pending(), 0);
  }
  // The bitmap the prompt draws on, which still holds its last frame after it returns.
  BITMAP *frame() { return screen_updater->target; }
};

static void push_enter() { test_keys_push_char(KEY_ENTER, 13); }
static void push_backspace() { test_keys_push_char(KEY_BACKSPACE, 8); }

// The size counts the terminator, so size 15 keeps 14 letters and size 2 keeps one. Some
// punctuation is stored as another character and some is dropped, as the cases show.
TEST_F(PromptTest, TextIsStoredInCapitalsWithinTheBufferSize) {
  struct Case {
    const char *typed;
    int size;
    const char *stored;
  };
  const Case cases[] = {
      {"y", 2, "Y"},         {"yes", 2, "Y"},           {"[", 15, ";"},
      {"{a", 15, "A"},       {"abc 12", 15, "ABC 12"},  {"abcdefghijklmnopq", 15, "ABCDEFGHIJKLMN"},
      {"`~z", 15, "@Z"},
  };
  for (const Case &c : cases) {
    char buffer[LORD_NAME_SIZE] = "";
    test_keys_push_text(c.typed);
    push_enter();
    EXPECT_EQ(prompt_text(nullptr, buffer, c.size, 0, 0, 15, -1, "NAME?"), 0);
    EXPECT_STREQ(buffer, c.stored) << c.typed;
  }
}

TEST_F(PromptTest, KeysWithoutAPrintableCharacterAreIgnored) {
  char buffer[15] = "";
  test_keys_push_char(KEY_ESC, 27);
  test_keys_push_scancode(KEY_UP);
  test_keys_push_char(KEY_A, 0xE9);
  test_keys_push_text("b");
  push_enter();
  prompt_text(nullptr, buffer, sizeof buffer, 0, 0, 15, -1, "NAME?");
  EXPECT_STREQ(buffer, "B");
}

// With a question shown, the first Enter on the empty entry is passed over and the prompt waits
// for "k". With an empty question, a lone Enter returns the empty entry.
TEST_F(PromptTest, EnterOnAnEmptyEntryWaitsUnlessTheQuestionIsEmpty) {
  char buffer[15] = "";
  push_enter();
  test_keys_push_text("k");
  push_enter();
  prompt_text(nullptr, buffer, sizeof buffer, 0, 0, 15, -1, "LORD %d'S NAME?", 1);
  EXPECT_STREQ(buffer, "K");

  char chat[CHAT_ENTRY_SIZE] = "";
  push_enter();
  EXPECT_EQ(prompt_text(nullptr, chat, sizeof chat, 0, 0, 15, 0, ""), 0);
  EXPECT_STREQ(chat, "");
}

// The buffer's starting text is part of the entry, so the first backspace removes "H".
TEST_F(PromptTest, BackspaceRemovesTypedAndStartingCharacters) {
  char buffer[CHAT_ENTRY_SIZE] = "H";
  push_backspace();
  push_backspace();  // on an empty entry: nothing
  test_keys_push_text("ok");
  push_backspace();
  push_enter();
  prompt_text(nullptr, buffer, sizeof buffer, 0, 0, 15, 0, "");
  EXPECT_STREQ(buffer, "O");
}

TEST_F(PromptTest, LastFrameShowsQuestionAndEntryWithoutTheCursor) {
  char buffer[2] = "";
  test_keys_push_text("n");
  push_enter();
  // "OK (Y/N)?", a space and "N" make 11 cells from x 8, so the cursor would sit at 8 + 8 * 11.
  prompt_text(nullptr, buffer, sizeof buffer, 8, 16, 1, -1, "OK (Y/N)?");
  EXPECT_EQ(test_read_text(frame(), 8, 16, 11, 1), "OK (Y/N)? N");
  // The cursor cell after the entry is empty field again.
  EXPECT_EQ(test_pixel(frame(), 8 + 8 * 11, 16), 0);
}

TEST_F(PromptTest, BackgroundIsCopiedUnderTheLine) {
  BITMAP *background = create_bitmap(320, 200);
  clear_to_color(background, 3);
  char buffer[2] = "";
  test_keys_push_text("y");
  push_enter();
  // (200, 10) lies far above the line drawn at y 100, so its colour can only come from the
  // background.
  prompt_text(background, buffer, sizeof buffer, 0, 100, 15, -1, "OK?");
  EXPECT_EQ(test_pixel(frame(), 200, 10), 3);
  destroy_bitmap(background);
}

TEST_F(PromptTest, NumberAcceptsOnlyDigitsWithinBounds) {
  struct Case {
    int min, max;
    const char *keys;  // 'E' Enter, 'B' Backspace
    int result;
  };
  const Case cases[] = {
      {1, 4, "0EB3E", 3},    // one digit: 0 refused, then 3
      {1, 4, "34E", 3},      // a second digit is ignored
      {10, 35, "04EBB35E", 35},
      {10, 35, "123E", 12},  // a third digit is ignored
      {1, 3, "x-3E", 3},
      {10, 35, "E9EB10E", 10},
      {1, 35, "12BE", 1},     // the digit taken back is gone from the value
      {1, 35, "34BB2E", 2},
      {0, 9, "E7E", 7},       // an empty entry is no 0, even where 0 is allowed
      {1, 9, "9E", 9},
  };
  // Letters other than E and B are typed as they are, so "x" and "-" test keys that are not
  // digits.
  for (const Case &c : cases) {
    for (const char *k = c.keys; *k; k++) {
      if (*k == 'E') push_enter();
      else if (*k == 'B') push_backspace();
      else test_keys_push_text(std::string(1, *k).c_str());
    }
    EXPECT_EQ(prompt_number(nullptr, c.min, c.max, 0, 0, 15, -1, "N?"), c.result) << c.keys;
  }
}

TEST_F(PromptTest, CursorCellFollowsTheEntry) {
  // "LORDS (1-4)?" is 12 characters: the cursor starts at x 104, and moves
  // one cell on for each digit.
  std::vector<int> cursor_at_key;
  // The hook runs as each key is read, so this records where the cursor is in the frame that is
  // showing at that moment.
  test_keys_on_read([&] { cursor_at_key.push_back(test_find_solid_cell(frame(), 0, 15)); });
  test_keys_push_text("2");
  push_enter();
  EXPECT_EQ(prompt_number(nullptr, 1, 4, 0, 0, 15, -1, "LORDS (1-4)?"), 2);
  test_keys_on_read(nullptr);
  EXPECT_EQ(cursor_at_key, (std::vector<int>{104, 112}));
  EXPECT_EQ(test_find_solid_cell(frame(), 0, 15), -1);  // gone from the last frame
}

TEST_F(PromptTest, TextCursorIsDrawnInTheForegroundColour) {
  std::vector<int> cursor_at_key;
  test_keys_on_read([&] { cursor_at_key.push_back(test_find_solid_cell(frame(), 40, 15)); });
  char buffer[2] = "";
  test_keys_push_text("y");
  push_enter();
  prompt_text(nullptr, buffer, sizeof buffer, 16, 40, 15, 0, "REALLY QUIT (Y/N)?");
  test_keys_on_read(nullptr);
  // 18 characters of question at x 16: the cursor at 16 + 8 * 19, then one on.
  ASSERT_EQ(cursor_at_key.size(), 2u);
  EXPECT_EQ(cursor_at_key[0], 168);
  EXPECT_EQ(cursor_at_key[1], 176);
}
