// Texts that arrive from the network, made safe for Allegro's UTF-8
// routines, which trust their input and can loop for ever on bad bytes.
#pragma once

#include <cstddef>

// The length of the valid UTF-8 sequence at text (1 to 4 bytes, at most
// left), or 0 when the bytes there start no valid sequence.
size_t text_valid_sequence(const unsigned char *text, size_t left);
// Replaces, in place, every byte that is not part of a valid UTF-8
// sequence with '?'; the text keeps its length and its NUL.
void text_make_valid(char *text);
// The same for the first length bytes of a buffer that need not end in NUL.
void text_make_valid_bytes(char *text, size_t length);
// True when the NUL-terminated text is valid UTF-8 throughout.
bool text_is_valid(const char *text);
