// PacketBox: the tagged message record of every lobby and in-game message,
// with its big-endian byte encoding.
#pragma once

#include <cstdint>

constexpr int PACKET_FIELD_INT = 1;
constexpr int PACKET_FIELD_STRING = 2;
constexpr int PACKET_TAG_SIZE = 5;  // four characters and a NUL

// A field is one block: the value lies right behind the node, so freeing the
// node frees its value too.
struct PacketField {
  void *value;  // one int32_t, or a NUL-terminated string
  int32_t type;
  int32_t size;  // 4 for an integer, text length + 1 for a string
  PacketField *next;
};

struct PacketBox {
  PacketField *fields;  // newest add first while building; sender's order once parsed
  uint8_t *data;        // packed bytes, null until packetbox_pack
  int32_t length;
  char tag[PACKET_TAG_SIZE];
  // Per type (integer, string): a field with none of that type at or before
  // it, where the next take of the type may start; null is the head.
  PacketField *take_after[2];
};

// A new empty box with the tag (cut to four characters); null without memory.
PacketBox *packetbox_new(const char *tag);
// Pushes an integer field; the width hint has no effect on the bytes.
void packetbox_add_int(PacketBox *box, int32_t value, int width_hint);
// Pushes a string field holding a copy of the text.
void packetbox_add_string(PacketBox *box, const char *text);
// Writes the encoding into box->data; without memory data stays null, length 0.
void packetbox_pack(PacketBox *box);
// The box the bytes encode, or null when they are rejected. A string's
// declared size n counts its closing 0: the text is what comes before the
// first 0 among those n bytes, n - 1 bytes at most, and the parse goes on
// after them. A size of 0 holds no field; a field that would run past the
// end ends the parse with the fields read so far. The box's length is thus
// never more than the message's.
PacketBox *packetbox_parse(const uint8_t *bytes, int length);
// Successive takes of one type cost constant time each, amortised.
// The first integer field's value, removed from the box; 0 when none is left.
int32_t packetbox_take_int(PacketBox *box);
// 1 with the first string copied (cut to size - 1) and removed; 0 and "" when none.
int packetbox_take_string(PacketBox *box, char *buffer, int size);
// Frees the fields, the packed bytes and the record; null is ignored.
void packetbox_free(PacketBox *box);
