#include "lobby/text_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lobby/war_room.h"
#include "shell/text_valid.h"

constexpr int TEXT_LOG_LINE_SIZE = 1024;

void text_log_append(char *log, const char *format, ...) {
  if (!log) return;
  char line[TEXT_LOG_LINE_SIZE];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // The cut at the buffer's end may split a letter; the text box must
  // never see a broken one.
  text_make_valid(line);
  // Emptying beats trimming: old chat goes at once, and the log stays bounded.
  size_t used = strlen(log);
  if (used > static_cast<size_t>(LOBBY_LOG_LIMIT)) {
    log[0] = '\0';
    used = 0;
  }
  snprintf(log + used, LOBBY_LOG_SIZE - used, "%s\n", line);
}
