#include "shell/packetbox.h"

#include <cstdlib>
#include <cstring>

constexpr int PACKET_HEADER_SIZE = 5;

PacketBox *packetbox_new(const char *tag) {
  PacketBox *box = static_cast<PacketBox *>(calloc(1, sizeof(PacketBox)));
  if (!box) return nullptr;
  // strncpy fills a short tag up with NULs, as the wire form wants.
  strncpy(box->tag, tag, PACKET_TAG_SIZE - 1);
  box->tag[PACKET_TAG_SIZE - 1] = '\0';
  box->length = PACKET_HEADER_SIZE;
  return box;
}

// The slot of the type's take hint.
static PacketField **packetbox_hint(PacketBox *box, int32_t type) {
  return &box->take_after[type == PACKET_FIELD_INT ? 0 : 1];
}

// A new field at the head with room for its value right behind the node,
// which the caller fills in; null without memory.
static PacketField *packetbox_push(PacketBox *box, int32_t type, int32_t size) {
  PacketField *field = static_cast<PacketField *>(malloc(sizeof(PacketField) + size));
  if (!field) return nullptr;
  field->value = field + 1;
  field->type = type;
  field->size = size;
  field->next = box->fields;
  box->fields = field;
  box->length += size + (type == PACKET_FIELD_INT ? 1 : 3);
  // A field of this type now stands first: its takes start at the head again.
  *packetbox_hint(box, type) = nullptr;
  return field;
}

void packetbox_add_int(PacketBox *box, int32_t value, int width_hint) {
  (void)width_hint;
  PacketField *field = packetbox_push(box, PACKET_FIELD_INT, sizeof value);
  if (field) memcpy(field->value, &value, sizeof value);
}

// Pushes a string field of the first len bytes of text and a 0.
static void packetbox_push_text(PacketBox *box, const void *text, size_t len) {
  PacketField *field = packetbox_push(box, PACKET_FIELD_STRING, static_cast<int32_t>(len + 1));
  if (!field) return;
  char *copy = static_cast<char *>(field->value);
  memcpy(copy, text, len);
  copy[len] = '\0';
}

void packetbox_add_string(PacketBox *box, const char *text) {
  size_t len = strlen(text);
  // The size travels in 16 bits: longer texts are cut rather than mis-framed.
  if (len > 65534) len = 65534;
  packetbox_push_text(box, text, len);
}

static void put_u32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void packetbox_pack(PacketBox *box) {
  free(box->data);
  box->data = static_cast<uint8_t *>(malloc(box->length));
  if (!box->data) {
    box->length = 0;
    return;
  }
  uint8_t *p = box->data;
  memcpy(p, box->tag, 4);
  p[4] = 0;
  p += PACKET_HEADER_SIZE;
  for (PacketField *f = box->fields; f; f = f->next) {
    *p++ = static_cast<uint8_t>(f->type);
    if (f->type == PACKET_FIELD_INT) {
      put_u32(p, static_cast<uint32_t>(*static_cast<int32_t *>(f->value)));
      p += 4;
      continue;
    }
    p[0] = static_cast<uint8_t>(f->size >> 8);
    p[1] = static_cast<uint8_t>(f->size);
    p += 2;
    memcpy(p, f->value, f->size - 1);
    p[f->size - 1] = 0;
    p += f->size;
  }
}

// Reads the string field whose declared size n starts at *p: the text before
// the first 0 of its n bytes, n - 1 bytes at most. False when the field runs
// past the end. *p ends at the declared end, whatever the text holds.
static bool packetbox_parse_string(PacketBox *box, const uint8_t *bytes, int length, int *p) {
  if (length - *p < 2) return false;
  int declared = (bytes[*p] << 8) | bytes[*p + 1];
  *p += 2;
  if (declared > length - *p) return false;
  // Size 0 leaves no room even for the closing 0: there is no text to keep.
  if (declared == 0) return true;
  const uint8_t *text = bytes + *p;
  const void *nul = memchr(text, 0, declared - 1);
  size_t len = nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - text) : declared - 1;
  packetbox_push_text(box, text, len);
  *p += declared;
  return true;
}

PacketBox *packetbox_parse(const uint8_t *bytes, int length) {
  if (!bytes || length <= 4 || bytes[4] != 0) return nullptr;
  char tag[PACKET_TAG_SIZE] = {0};
  memcpy(tag, bytes, 4);
  PacketBox *box = packetbox_new(tag);
  if (!box) return nullptr;
  int p = PACKET_HEADER_SIZE;
  while (p < length) {
    int type = bytes[p++];
    if (type == PACKET_FIELD_INT) {
      // A field cut short by the end of the message ends the parse there.
      if (length - p < 4) break;
      uint32_t v = (uint32_t(bytes[p]) << 24) | (uint32_t(bytes[p + 1]) << 16) |
                   (uint32_t(bytes[p + 2]) << 8) | uint32_t(bytes[p + 3]);
      packetbox_add_int(box, static_cast<int32_t>(v), 0);
      p += 4;
    } else if (type == PACKET_FIELD_STRING) {
      if (!packetbox_parse_string(box, bytes, length, &p)) break;
    }
    // Any other type byte is skipped by itself.
  }
  return box;
}

// Unlinks the first field of the type, searching from the type's hint; null
// when there is none. The caller frees the field.
static PacketField *packetbox_unlink_first(PacketBox *box, int32_t type) {
  PacketField **hint = packetbox_hint(box, type);
  PacketField *prev = *hint;
  PacketField *f = prev ? prev->next : box->fields;
  while (f && f->type != type) {
    prev = f;
    f = f->next;
  }
  // Everything up to prev is of the other type now: the next search starts there.
  *hint = prev;
  if (!f) return nullptr;
  if (prev) prev->next = f->next;
  else box->fields = f->next;
  PacketField **other = packetbox_hint(box, type == PACKET_FIELD_INT ? PACKET_FIELD_STRING
                                                                      : PACKET_FIELD_INT);
  if (*other == f) *other = prev;
  return f;
}

int32_t packetbox_take_int(PacketBox *box) {
  PacketField *f = packetbox_unlink_first(box, PACKET_FIELD_INT);
  if (!f) return 0;
  int32_t result = 0;
  memcpy(&result, f->value, sizeof result);
  free(f);
  return result;
}

int packetbox_take_string(PacketBox *box, char *buffer, int size) {
  PacketField *f = packetbox_unlink_first(box, PACKET_FIELD_STRING);
  if (!f) {
    if (size > 0) memset(buffer, 0, size);
    return 0;
  }
  if (size > 0) {
    // strncpy pads with NULs: exactly size bytes are written.
    strncpy(buffer, static_cast<const char *>(f->value), size - 1);
    buffer[size - 1] = '\0';
  }
  free(f);
  return 1;
}

void packetbox_free(PacketBox *box) {
  if (!box) return;
  PacketField *f = box->fields;
  while (f) {
    PacketField *next = f->next;
    free(f);  // the value lives in the same block
    f = next;
  }
  free(box->data);
  free(box);
}
