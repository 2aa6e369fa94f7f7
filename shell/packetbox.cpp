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

// Pushes a field holding an owned value at the head; false without memory.
static bool packetbox_push(PacketBox *box, int32_t type, void *value, int32_t size) {
  PacketField *field = static_cast<PacketField *>(malloc(sizeof(PacketField)));
  if (!field) {
    free(value);
    return false;
  }
  field->value = value;
  field->type = type;
  field->size = size;
  field->next = box->fields;
  box->fields = field;
  box->length += size + (type == PACKET_FIELD_INT ? 1 : 3);
  return true;
}

void packetbox_add_int(PacketBox *box, int32_t value, int width_hint) {
  (void)width_hint;
  int32_t *copy = static_cast<int32_t *>(malloc(sizeof(int32_t)));
  if (!copy) return;
  *copy = value;
  packetbox_push(box, PACKET_FIELD_INT, copy, 4);
}

// Copies len bytes of text and a NUL; null without memory.
static char *packetbox_copy_text(const char *text, size_t len) {
  char *copy = static_cast<char *>(malloc(len + 1));
  if (!copy) return nullptr;
  memcpy(copy, text, len);
  copy[len] = '\0';
  return copy;
}

void packetbox_add_string(PacketBox *box, const char *text) {
  size_t len = strlen(text);
  // The size travels in 16 bits: longer texts are cut rather than mis-framed.
  if (len > 65534) len = 65534;
  char *copy = packetbox_copy_text(text, len);
  if (!copy) return;
  packetbox_push(box, PACKET_FIELD_STRING, copy, static_cast<int32_t>(len + 1));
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
      if (length - p < 2) break;
      int declared = (bytes[p] << 8) | bytes[p + 1];
      p += 2;
      const uint8_t *text = bytes + p;
      const void *nul = memchr(text, 0, length - p);
      if (!nul) break;  // no terminator before the end: nothing safe to take
      size_t len = static_cast<const uint8_t *>(nul) - text;
      char *copy = packetbox_copy_text(reinterpret_cast<const char *>(text), len);
      if (copy) packetbox_push(box, PACKET_FIELD_STRING, copy, static_cast<int32_t>(len + 1));
      p += declared;
    }
    // Any other type byte is skipped by itself.
  }
  return box;
}

// Unlinks and frees the first field of the type; returns its value's owner
// through *value, or false when there is none.
static bool packetbox_unlink_first(PacketBox *box, int32_t type, void **value) {
  for (PacketField **link = &box->fields; *link; link = &(*link)->next) {
    PacketField *f = *link;
    if (f->type != type) continue;
    *link = f->next;
    *value = f->value;
    free(f);
    return true;
  }
  return false;
}

int32_t packetbox_take_int(PacketBox *box) {
  void *value = nullptr;
  if (!packetbox_unlink_first(box, PACKET_FIELD_INT, &value)) return 0;
  int32_t result = *static_cast<int32_t *>(value);
  free(value);
  return result;
}

int packetbox_take_string(PacketBox *box, char *buffer, int size) {
  void *value = nullptr;
  if (!packetbox_unlink_first(box, PACKET_FIELD_STRING, &value)) {
    if (size > 0) memset(buffer, 0, size);
    return 0;
  }
  if (size > 0) {
    // strncpy pads with NULs: exactly size bytes are written.
    strncpy(buffer, static_cast<const char *>(value), size - 1);
    buffer[size - 1] = '\0';
  }
  free(value);
  return 1;
}

void packetbox_free(PacketBox *box) {
  if (!box) return;
  PacketField *f = box->fields;
  while (f) {
    PacketField *next = f->next;
    free(f->value);
    free(f);
    f = next;
  }
  free(box->data);
  free(box);
}
