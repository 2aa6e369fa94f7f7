// Fuzz target: packetbox_parse over any bytes, then a run of takes chosen by
// the input, then packetbox_free. Input: one byte n, then n script bytes
// (bit 0: take an integer or a string; bits 1-3: the string buffer's size),
// then the message itself.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "shell/packetbox.h"

namespace {

struct Field {
  int32_t type;
  int32_t value;
  std::string text;
};

// The buffer sizes the game passes, and a few around them.
const int TAKE_SIZES[8] = {1, 2, 5, 9, 40, 80, 400, 1000};

std::vector<Field> fields_of(const PacketBox *box) {
  std::vector<Field> out;
  for (const PacketField *f = box->fields; f; f = f->next) {
    Field field{f->type, 0, ""};
    if (f->type == PACKET_FIELD_INT) field.value = *static_cast<const int32_t *>(f->value);
    else field.text = static_cast<const char *>(f->value);
    out.push_back(field);
  }
  return out;
}

// The length the box's fields give on the wire: what packing will write.
long wire_length(const PacketBox *box) {
  long n = 5;
  for (const PacketField *f = box->fields; f; f = f->next) {
    if (f->type == PACKET_FIELD_INT) {
      if (f->size != 4) fuzz_fail("integer field of size %d", f->size);
      n += 5;
    } else if (f->type == PACKET_FIELD_STRING) {
      size_t len = strlen(static_cast<const char *>(f->value));
      if (f->size != static_cast<int32_t>(len + 1)) fuzz_fail("string of %zu bytes has size %d", len, f->size);
      n += f->size + 3;
    } else {
      fuzz_fail("field of type %d", f->type);
    }
  }
  return n;
}

void check_header(const PacketBox *box, const uint8_t *data, size_t size) {
  if (size <= 4 || data[4] != 0) fuzz_fail("a message of %zu bytes without its NUL was accepted", size);
  char tag[PACKET_TAG_SIZE] = {0};
  for (int i = 0; i < 4 && data[i]; i++) tag[i] = static_cast<char>(data[i]);
  if (memcmp(box->tag, tag, PACKET_TAG_SIZE) != 0) fuzz_fail("tag differs from the message's first bytes");
}

// Builds the parsed fields again as a sender would and sends them through
// pack and parse: the same fields must come back in the same order.
void check_round_trip(const PacketBox *parsed, const std::vector<Field> &fields) {
  PacketBox *box = packetbox_new(parsed->tag);
  if (!box) return;
  for (const Field &f : fields) {
    if (f.type == PACKET_FIELD_INT) packetbox_add_int(box, f.value, 0);
    else packetbox_add_string(box, f.text.c_str());
  }
  packetbox_pack(box);
  if (!box->data) {
    packetbox_free(box);
    return;
  }
  if (box->length != parsed->length) fuzz_fail("rebuilt box is %d bytes, parsed one %d", box->length, parsed->length);
  PacketBox *again = packetbox_parse(box->data, box->length);
  if (!again) fuzz_fail("a packed box does not parse");
  std::vector<Field> back = fields_of(again);
  if (back.size() != fields.size()) fuzz_fail("%zu fields came back of %zu", back.size(), fields.size());
  for (size_t i = 0; i < back.size(); i++) {
    if (back[i].type != fields[i].type || back[i].value != fields[i].value || back[i].text != fields[i].text)
      fuzz_fail("field %zu changed on the way through pack and parse", i);
  }
  if (again->length != box->length) fuzz_fail("parsed length %d of a %d-byte message", again->length, box->length);
  packetbox_free(again);
  packetbox_free(box);
}

// The first field of the type not yet taken, or null.
Field *first_left(std::vector<Field> &fields, std::vector<bool> &taken, int32_t type) {
  for (size_t i = 0; i < fields.size(); i++) {
    if (!taken[i] && fields[i].type == type) {
      taken[i] = true;
      return &fields[i];
    }
  }
  return nullptr;
}

void take_int(PacketBox *box, std::vector<Field> &fields, std::vector<bool> &taken) {
  Field *want = first_left(fields, taken, PACKET_FIELD_INT);
  int32_t got = packetbox_take_int(box);
  int32_t expected = want ? want->value : 0;
  if (got != expected) fuzz_fail("take_int gave %d, the next integer is %d", got, expected);
}

void take_string(PacketBox *box, std::vector<Field> &fields, std::vector<bool> &taken, int size) {
  Field *want = first_left(fields, taken, PACKET_FIELD_STRING);
  // Exactly size bytes, so that a write past them is caught.
  char *buffer = static_cast<char *>(malloc(size));
  memset(buffer, 'x', size);
  int got = packetbox_take_string(box, buffer, size);
  if (got != (want ? 1 : 0)) fuzz_fail("take_string returned %d", got);
  std::string expected = want ? want->text.substr(0, size - 1) : "";
  if (memchr(buffer, 0, size) == nullptr) fuzz_fail("take_string left no NUL in %d bytes", size);
  if (expected != buffer) fuzz_fail("take_string gave \"%s\", expected \"%s\"", buffer, expected.c_str());
  free(buffer);
}

// What is left in the box is what was not taken, in its order.
void check_rest(const PacketBox *box, const std::vector<Field> &fields, const std::vector<bool> &taken) {
  std::vector<Field> rest = fields_of(box);
  size_t j = 0;
  for (size_t i = 0; i < fields.size(); i++) {
    if (taken[i]) continue;
    if (j >= rest.size() || rest[j].type != fields[i].type || rest[j].value != fields[i].value ||
        rest[j].text != fields[i].text)
      fuzz_fail("field %zu left behind is not where it stood", i);
    j++;
  }
  if (j != rest.size()) fuzz_fail("%zu fields left, %zu expected", rest.size(), j);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzReader in{data, size};
  const uint8_t *script = nullptr;
  size_t steps = in.take(in.byte() % 48, &script);
  // The message in a block of its own, so that a read past its end is caught.
  uint8_t *message = static_cast<uint8_t *>(calloc(in.left ? in.left : 1, 1));
  memcpy(message, in.p, in.left);
  size_t length = in.left;

  PacketBox *box = packetbox_parse(message, static_cast<int>(length));
  if (!box) {
    free(message);
    return 0;
  }
  check_header(box, message, length);
  if (box->length > static_cast<long>(length))
    fuzz_fail("parsed box claims %d bytes of a %zu-byte message", box->length, length);
  if (wire_length(box) != box->length)
    fuzz_fail("box length %d, its fields make %ld", box->length, wire_length(box));
  std::vector<Field> fields = fields_of(box);
  check_round_trip(box, fields);

  std::vector<bool> taken(fields.size(), false);
  for (size_t i = 0; i < steps; i++) {
    uint8_t s = script[i];
    if (s & 1) take_string(box, fields, taken, TAKE_SIZES[(s >> 1) & 7]);
    else take_int(box, fields, taken);
  }
  check_rest(box, fields, taken);
  // Then everything, the way the list handlers drain a message, and one
  // take of each type more on the empty box.
  size_t ints_left = 0, strings_left = 0;
  for (size_t i = 0; i < fields.size(); i++) {
    if (taken[i]) continue;
    if (fields[i].type == PACKET_FIELD_INT) ints_left++;
    else strings_left++;
  }
  for (size_t i = 0; i <= ints_left; i++) take_int(box, fields, taken);
  for (size_t i = 0; i <= strings_left; i++) take_string(box, fields, taken, 400);
  if (box->fields) fuzz_fail("fields left after every take");
  packetbox_free(box);
  free(message);
  return 0;
}
