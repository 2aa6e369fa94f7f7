// The two modal prompts: a line of text, or a number within bounds.
#pragma once

struct BITMAP;

// Edits buffer (size bytes) until Enter accepts it; returns 0.
int prompt_text(BITMAP *background, char *buffer, int size, int x, int y, int fg, int bg,
                const char *format, ...) __attribute__((format(printf, 8, 9)));
// The accepted number, from min to max.
int prompt_number(BITMAP *background, int min, int max, int x, int y, int fg, int bg,
                  const char *format, ...) __attribute__((format(printf, 8, 9)));
