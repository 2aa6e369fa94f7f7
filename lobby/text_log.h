// The lobby's chat log: one growing text, emptied once it gets long.
#pragma once

// Appends the formatted line (cut at 1023 bytes, then made valid UTF-8)
// and a line break; a log already holding more than 2500 characters is
// emptied first.
void text_log_append(char *log, const char *format, ...) __attribute__((format(printf, 2, 3)));
