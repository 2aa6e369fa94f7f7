/*
 * Two modal prompts, each redrawn every pass through the shared screen updater over an optional
 * background, until Enter accepts the entry. prompt_text polls the keyboard and calls frame_pump
 * on every pass, while prompt_number waits in wait_key_or_watch. Each ends with one last frame
 * drawn without the cursor.
 */
#include "shell/prompt.h"

#include <allegro.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/frame_pump.h"
#include "shell/game_state.h"
#include "shell/screen_updater.h"

constexpr int PROMPT_QUESTION_SIZE = 1024;
constexpr int PROMPT_DIGITS_SIZE = 32;
constexpr int GLYPH_WIDTH = 8;

// Formats the question into its buffer; a longer one is cut.
static void prompt_format_question(char (&question)[PROMPT_QUESTION_SIZE], const char *format,
                                   va_list args) {
  vsnprintf(question, sizeof question, format, args);
  question[PROMPT_QUESTION_SIZE - 1] = '\0';
}

// Draws the question and entry, and the block cursor after them when asked.
static void prompt_draw(BITMAP *background, const char *question, const char *entry, int x, int y,
                        int fg, int bg, bool cursor) {
  BITMAP *frame = screen_updater_begin(screen_updater);
  if (background) blit(background, frame, 0, 0, 0, 0, background->w, background->h);
  textprintf_ex(frame, game_font, x, y, fg, bg, "%s %s", question, entry);
  if (cursor) {
    // "%s %s" puts a space between question and entry, so the cursor cell is the sum of both
    // lengths plus one. For the question "NAME?" and the entry "AB", that is cell 8, at x + 64.
    int cells = static_cast<int>(strlen(question) + strlen(entry)) + 1;
    textprintf_ex(frame, game_font, x + GLYPH_WIDTH * cells, y, bg, fg, " ");
  }
  screen_updater_show(screen_updater);
}

int prompt_text(BITMAP *background, char *buffer, int size, int x, int y, int fg, int bg,
                const char *format, ...) {
  char question[PROMPT_QUESTION_SIZE];
  va_list args;
  va_start(args, format);
  prompt_format_question(question, format, args);
  va_end(args);

  // Starts from the text already in the buffer, at most size - 1 bytes of it, so a caller can
  // offer a default.
  int n = static_cast<int>(strnlen(buffer, size > 0 ? size - 1 : 0));
  buffer[n] = '\0';
  for (;;) {
    frame_pump();
    prompt_draw(background, question, buffer, x, y, fg, bg, true);
    // With no key pressed the loop redraws, so frame_pump keeps running while the player thinks.
    if (!keypressed()) continue;
    int key = readkey();
    int scancode = key >> 8;
    int c = key & 255;
    if (scancode == KEY_BACKSPACE) {
      if (n > 0) buffer[--n] = '\0';
      continue;
    }
    if (scancode == KEY_ENTER) {
      // An empty entry is accepted only when the format string is empty.
      if (n > 0 || format[0] == '\0') break;
      continue;
    }
    // Codes 32 to 122 are taken, and only while room remains for the closing 0.
    if (c < 32 || c > 122 || n >= size - 1) continue;
    // Lower case becomes upper case; the font has no glyphs past 'Z' for text.
    if (c >= 91) c -= 32;
    buffer[n++] = static_cast<char>(c);
    buffer[n] = '\0';
  }
  prompt_draw(background, question, buffer, x, y, fg, bg, false);
  return 0;
}

int prompt_number(BITMAP *background, int min, int max, int x, int y, int fg, int bg,
                  const char *format, ...) {
  // One more than the digits of max; a max below 1 still allows one digit.
  int digits = max >= 1 ? static_cast<int>(log10(static_cast<double>(max)) + 2.0) : 2;
  // For a max of 100, digits is 4, so at most three digits can be typed. For 99 it is 3, which
  // allows two.
  if (digits > PROMPT_DIGITS_SIZE) digits = PROMPT_DIGITS_SIZE;
  char question[PROMPT_QUESTION_SIZE];
  va_list args;
  va_start(args, format);
  prompt_format_question(question, format, args);
  va_end(args);

  char entry[PROMPT_DIGITS_SIZE] = {0};
  int n = 0;
  for (;;) {
    prompt_draw(background, question, entry, x, y, fg, bg, true);
    int key = wait_key_or_watch();
    int scancode = key >> 8;
    int c = key & 255;
    if (scancode == KEY_BACKSPACE) {
      if (n > 0) entry[--n] = '\0';
      continue;
    }
    if (scancode == KEY_ENTER) {
      int value = atoi(entry);
      // Enter is refused for an empty entry or a value outside min to max, and editing goes on.
      if (n > 0 && value >= min && value <= max) break;
      continue;
    }
    if (c < '0' || c > '9' || n >= digits - 1) continue;
    entry[n++] = static_cast<char>(c);
    entry[n] = '\0';
  }
  prompt_draw(background, question, entry, x, y, fg, bg, false);
  return atoi(entry);
}
