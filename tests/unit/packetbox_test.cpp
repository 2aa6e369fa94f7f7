/*
 * Checks the packet box wire format and the field list behind it. Packing writes a four-byte tag,
 * a 0 byte, then each field from the head of the list. An int is type 1 with four big-endian
 * bytes; a string is type 2 with a two-byte big-endian size that counts its 0, then the text. Adds
 * and parsing both push at the head, so a packed and reparsed box lists fields in the order they
 * were added, and each take removes the first field of its type from the head. The tests expect
 * length to equal 5 plus 5 per int plus size plus 3 per string.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "shell/packetbox.h"

using Bytes = std::vector<uint8_t>;

// Packs into the box's data buffer, then copies exactly length bytes, so a comparison covers the
// whole message including the five-byte header.
static Bytes packed(PacketBox *box) {
  packetbox_pack(box);
  return Bytes(box->data, box->data + box->length);
}

// The vector's size is the byte count, so parse sees no trailing slack beyond the message.
static PacketBox *parse(const Bytes &b) { return packetbox_parse(b.data(), static_cast<int>(b.size())); }

// One packing case: the tag given to packetbox_new, a function that adds fields, and the exact
// bytes expected.
struct WorkedExample {
  const char *name;
  void (*build)(PacketBox *);
  Bytes bytes;
};

// Short tags are padded with 0 to four bytes before the fifth 0 byte, so AB packs as 41 42 00 00
// 00. The second argument to packetbox_add_int leaves the four value bytes unchanged: 300 with 8
// still packs as 00 00 01 2C, and -2 with 32 as FF FF FF FE.
TEST(PacketBoxPack, WorkedExamplesAreByteExact) {
  const WorkedExample cases[] = {
      {"MOVE", [](PacketBox *) {}, {0x4D, 0x4F, 0x56, 0x45, 0x00}},
      {"DONE", [](PacketBox *b) { packetbox_add_int(b, 1, 2); },
       {0x44, 0x4F, 0x4E, 0x45, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01}},
      {"ADED", [](PacketBox *b) { packetbox_add_int(b, 300, 8); },
       {0x41, 0x44, 0x45, 0x44, 0x00, 0x01, 0x00, 0x00, 0x01, 0x2C}},
      {"TALK",
       [](PacketBox *b) {
         // The int is added before the string, yet the bytes show the string first, because pack
         // walks from the head, where the last add sits.
         packetbox_add_int(b, 1, 2);
         packetbox_add_string(b, "HI");
       },
       {0x54, 0x41, 0x4C, 0x4B, 0x00, 0x02, 0x00, 0x03, 0x48, 0x49, 0x00, 0x01, 0x00, 0x00, 0x00,
        0x01}},
      {"AB", [](PacketBox *) {}, {0x41, 0x42, 0x00, 0x00, 0x00}},
      {"NEG", [](PacketBox *b) { packetbox_add_int(b, -2, 32); },
       {0x4E, 0x45, 0x47, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE}},
  };
  for (const WorkedExample &c : cases) {
    PacketBox *box = packetbox_new(c.name);
    ASSERT_NE(box, nullptr);
    c.build(box);
    // The adds keep length up to date, so it already matches the packed size before pack runs.
    EXPECT_EQ(box->length, static_cast<int>(c.bytes.size())) << c.name;
    EXPECT_EQ(packed(box), c.bytes) << c.name;
    packetbox_free(box);
  }
}

// Pack reverses the add order and parse reverses it again, so takes see ints 3 and -2 and strings
// ALICE, empty and BOB in the order they were added.
TEST(PacketBoxPack, RoundTripKeepsTheSendersOrder) {
  PacketBox *box = packetbox_new("ROST");
  packetbox_add_int(box, 3, 8);
  packetbox_add_string(box, "ALICE");
  packetbox_add_int(box, -2, 8);
  packetbox_add_string(box, "");
  packetbox_add_string(box, "BOB");
  Bytes bytes = packed(box);
  PacketBox *back = parse(bytes);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->tag, "ROST");
  // Parse recomputes length from the fields it kept, so it equals the sender's length when nothing
  // was dropped.
  EXPECT_EQ(back->length, box->length);
  char text[80];
  EXPECT_EQ(packetbox_take_string(back, text, sizeof text), 1);
  EXPECT_STREQ(text, "ALICE");
  EXPECT_EQ(packetbox_take_int(back), 3);
  EXPECT_EQ(packetbox_take_int(back), -2);
  // No int is left; a take that finds nothing gives 0, which looks the same as a sent 0.
  EXPECT_EQ(packetbox_take_int(back), 0);
  EXPECT_EQ(packetbox_take_string(back, text, sizeof text), 1);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(packetbox_take_string(back, text, sizeof text), 1);
  EXPECT_STREQ(text, "BOB");
  // With no string left the take returns 0 and writes an empty text.
  EXPECT_EQ(packetbox_take_string(back, text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  packetbox_free(back);
  packetbox_free(box);
}

// A message needs all five header bytes with a 0 in the fifth; a null pointer is rejected whatever
// the count.
TEST(PacketBoxParse, RejectsShortMessagesAndANonZeroFifthByte) {
  const Bytes rejected[] = {{}, {'M', 'O', 'V', 'E'}, {'M', 'O', 'V', 'E', 1}};
  for (const Bytes &b : rejected) EXPECT_EQ(parse(b), nullptr) << b.size();
  EXPECT_EQ(packetbox_parse(nullptr, 10), nullptr);
  // Four bytes are too few even when the byte after them would be a 0.
  const uint8_t longer[] = {'M', 'O', 'V', 'E', 0};
  EXPECT_EQ(packetbox_parse(longer, 4), nullptr);
  PacketBox *box = parse({'M', 'O', 'V', 'E', 0});
  ASSERT_NE(box, nullptr);
  EXPECT_STREQ(box->tag, "MOVE");
  // A bare header parses to an empty field list and length 5.
  EXPECT_EQ(box->fields, nullptr);
  EXPECT_EQ(box->length, 5);
  packetbox_free(box);
}

TEST(PacketBoxParse, TagStopsAtItsFirstNul) {
  // Bytes after the first 0 of the tag are dropped; the fifth byte is still 0, so the header
  // passes.
  PacketBox *box = parse({'A', 'B', 0, 'X', 0});
  ASSERT_NE(box, nullptr);
  EXPECT_STREQ(box->tag, "AB");
  packetbox_free(box);
}

// Type bytes 0, 3 and 0xFF match neither kind, so each moves the parse on by one byte until type 1
// and the value 7.
TEST(PacketBoxParse, UnknownTypeBytesAreSkippedOneByOne) {
  PacketBox *box = parse({'T', 'E', 'S', 'T', 0, 0, 3, 0xFF, 1, 0, 0, 0, 7});
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(packetbox_take_int(box), 7);
  EXPECT_EQ(box->fields, nullptr);
  packetbox_free(box);
}

TEST(PacketBoxParse, DeclaredSizeLargerThanTheTextSkipsToTheDeclaredEnd) {
  // Size 6 declared for "HI": the parse resumes after six bytes, at the integer.
  PacketBox *box = parse({'T', 'A', 'L', 'K', 0, 2, 0, 6, 'H', 'I', 0, 'x', 'y', 'z', 1, 0, 0, 0, 9});
  // The text is stored as HI with size 3, not 6, so length is 5 for the header, 5 for the int and
  // 3+3 for the string. Length counts stored sizes, not the bytes consumed.
  ASSERT_NE(box, nullptr);
  char text[40];
  EXPECT_EQ(packetbox_take_string(box, text, sizeof text), 1);
  EXPECT_STREQ(text, "HI");
  EXPECT_EQ(packetbox_take_int(box), 9);
  EXPECT_EQ(box->length, 5 + 5 + 6);
  packetbox_free(box);
}

// Each case counts the fields kept. A field whose bytes run past the end is dropped and parsing
// stops, but fields before it survive, as the int 5 does in the second case.
TEST(PacketBoxParse, TruncatedFieldsEndTheParseWithoutReadingPastTheEnd) {
  struct Case {
    const char *what;
    Bytes bytes;
    int ints;
    int strings;
  };
  const Case cases[] = {
      {"int with three value bytes", {'A', 'A', 'A', 'A', 0, 1, 0, 0, 0}, 0, 0},
      {"int with no value bytes", {'A', 'A', 'A', 'A', 0, 1, 0, 0, 0, 5, 1}, 1, 0},
      {"string with one size byte", {'A', 'A', 'A', 'A', 0, 2, 0}, 0, 0},
      {"string without a terminator", {'A', 'A', 'A', 'A', 0, 2, 0, 4, 'a', 'b', 'c'}, 0, 0},
      {"string declared past the end", {'A', 'A', 'A', 'A', 0, 2, 0x7F, 0xFF, 'a', 0}, 0, 0},
      {"string declared past the end after an int",
       {'A', 'A', 'A', 'A', 0, 1, 0, 0, 0, 5, 2, 0, 3, 'a', 0}, 1, 0},
      {"string with no size bytes", {'A', 'A', 'A', 'A', 0, 1, 0, 0, 0, 2, 2}, 1, 0},
  };
  for (const Case &c : cases) {
    // Copy into an exact-size heap block so that a read past it is caught.
    uint8_t *exact = new uint8_t[c.bytes.size()];
    memcpy(exact, c.bytes.data(), c.bytes.size());
    PacketBox *box = packetbox_parse(exact, static_cast<int>(c.bytes.size()));
    // The input is freed before the box is inspected, so the test relies on the box holding its
    // own copies of the field values.
    delete[] exact;
    ASSERT_NE(box, nullptr) << c.what;
    int ints = 0, strings = 0;
    for (PacketField *f = box->fields; f; f = f->next) {
      ints += f->type == PACKET_FIELD_INT;
      strings += f->type == PACKET_FIELD_STRING;
    }
    EXPECT_EQ(ints, c.ints) << c.what;
    EXPECT_EQ(strings, c.strings) << c.what;
    packetbox_free(box);
  }
}

// After the round trip the list from the head runs A, 5, B. take_int skips the string A to reach
// 5, and the strings still come out A then B.
TEST(PacketBoxTake, TakesFindTheirTypeWhateverStandsBetween) {
  // Sent as string "A", integer 5, string "B".
  PacketBox *box = packetbox_new("MIX");
  packetbox_add_string(box, "A");
  packetbox_add_int(box, 5, 0);
  packetbox_add_string(box, "B");
  PacketBox *back = parse(packed(box));
  char text[8];
  EXPECT_EQ(packetbox_take_int(back), 5);
  packetbox_take_string(back, text, sizeof text);
  EXPECT_STREQ(text, "A");
  packetbox_take_string(back, text, sizeof text);
  EXPECT_STREQ(text, "B");
  packetbox_free(back);
  packetbox_free(box);
}

// take_string fills exactly the size it is given, 40 here, so 50 x's become 39 x's and a 0.
TEST(PacketBoxTake, LongTextsAreCutToTheBufferAndPaddedWithNuls) {
  std::string fifty(50, 'x');
  PacketBox *box = packetbox_new("NOTE");
  packetbox_add_string(box, fifty.c_str());
  char text[41];
  memset(text, '#', sizeof text);
  EXPECT_EQ(packetbox_take_string(box, text, 40), 1);
  EXPECT_EQ(std::string(text), std::string(39, 'x'));
  // The # left at index 40 shows nothing was written past the size.
  EXPECT_EQ(text[40], '#');  // exactly size bytes written
  packetbox_free(box);
}

// About one byte in four is forced to 0, 1 or 2, so type bytes and small sizes turn up often. The
// fifth byte is set to 0 so every buffer passes the header check and reaches the field parser.
TEST(PacketBoxParse, RandomBytesNeverCrashAndKeepTheLengthConsistent) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 20000; round++) {
    int n = 5 + static_cast<int>(rng() % 40);
    uint8_t *bytes = new uint8_t[n];
    for (int i = 0; i < n; i++) bytes[i] = static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 3 : rng());
    bytes[4] = 0;
    PacketBox *box = packetbox_parse(bytes, n);
    delete[] bytes;
    ASSERT_NE(box, nullptr);
    int expected = 5;
    for (PacketField *f = box->fields; f; f = f->next)
      expected += f->type == PACKET_FIELD_INT ? 5 : f->size + 3;
    EXPECT_EQ(box->length, expected);
    // Stored sizes never exceed the declared ones, so length stays within the input size.
    EXPECT_LE(box->length, n);
    packetbox_free(box);
  }
}

// The fields of a box from the head: "i<value>" or "s<text>".
static std::vector<std::string> fields_of(const PacketBox *box) {
  std::vector<std::string> out;
  for (const PacketField *f = box->fields; f; f = f->next) {
    // An int field's value points to an int32_t; a string field's value points to its 0-terminated
    // text.
    if (f->type == PACKET_FIELD_INT) out.push_back("i" + std::to_string(*static_cast<int32_t *>(f->value)));
    else out.push_back("s" + std::string(static_cast<const char *>(f->value)));
  }
  return out;
}

// A string looks for its 0 only inside its declared size, and the parse resumes at the declared
// end. In the overlapping case, size 2 over X,Y finds no 0, so the text is cut to size minus 1,
// giving X. The next bytes 2,0,1,0 give an empty string of size 1, and length is 5+5+4.
TEST(PacketBoxParse, StringTextsEndWithinTheirDeclaredSize) {
  struct Case {
    const char *what;
    Bytes fields;  // after the header "TEST" 0
    std::vector<std::string> expected;
    int length;
  };
  const Case cases[] = {
      {"the worked TALK example", {2, 0, 3, 'H', 'I', 0, 1, 0, 0, 0, 1}, {"i1", "sHI"}, 16},
      // Read to its first 0, the first text would run into the second field.
      {"overlapping strings", {2, 0, 2, 'X', 'Y', 2, 0, 1, 0}, {"s", "sX"}, 5 + 5 + 4},
      // Resuming right after "HI" and its 0 would read the filler as int 1.
      {"filler holding an int type byte",
       {2, 0, 7, 'H', 'I', 0, 1, 0, 0, 0, 1, 0, 0, 0, 9}, {"i9", "sHI"}, 5 + 6 + 5},
      // Resuming right after the 0 would read the filler as the string "Z".
      {"filler holding a string type byte", {2, 0, 8, 'H', 'I', 0, 2, 0, 2, 'Z', 0, 1, 0, 0, 0, 4},
       {"i4", "sHI"}, 5 + 6 + 5},
      {"declared size shorter than the text", {2, 0, 2, 'A', 'B', 'C', 0}, {"sA"}, 5 + 5},
      {"declared size shorter, resuming on an int", {2, 0, 2, 'A', 'B', 1, 0, 0, 0, 7},
       {"i7", "sA"}, 5 + 5 + 5},
      {"no 0 up to the declared end", {2, 0, 3, 'A', 'B', 'C'}, {"sAB"}, 5 + 6},
      {"size 1 with a byte that is not 0", {2, 0, 1, 'Q', 1, 0, 0, 0, 3}, {"i3", "s"}, 5 + 4 + 5},
      {"declared size 0 holds no field", {2, 0, 0, 1, 0, 0, 0, 4}, {"i4"}, 5 + 5},
      {"declared past the end keeps what came before", {1, 0, 0, 0, 5, 2, 0, 9, 'A', 0}, {"i5"}, 10},
      {"declared one byte past the end", {2, 0, 5, 'A', 'B', 'C', 0}, {}, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case's fields follow a valid five-byte header.
    Bytes bytes = {'T', 'E', 'S', 'T', 0};
    bytes.insert(bytes.end(), c.fields.begin(), c.fields.end());
    uint8_t *exact = new uint8_t[bytes.size()];
    memcpy(exact, bytes.data(), bytes.size());
    PacketBox *box = packetbox_parse(exact, static_cast<int>(bytes.size()));
    delete[] exact;
    ASSERT_NE(box, nullptr);
    // Parsing pushes at the head: the list starts with the last field on the wire.
    EXPECT_EQ(fields_of(box), c.expected);
    EXPECT_EQ(box->length, c.length);
    EXPECT_LE(box->length, static_cast<int>(bytes.size()));
    packetbox_free(box);
  }
}

// Each string declares 0x0101 = 257 bytes of A with no 0, so each is stored as 256 A's with size
// 257, or 260 bytes per field. The final 0 is skipped as an unknown type byte. The text_bytes
// bound shows that no text ran past its declared end.
TEST(PacketBoxParse, ALargeMessageOfOverlappingStringsStaysWithinItsSize) {
  // 1.2 MB of strings declaring 257 bytes with no 0 until the very end.
  Bytes bytes = {'B', 'I', 'G', '!', 0};
  int strings = 0;
  while (bytes.size() < 1200000) {
    bytes.insert(bytes.end(), {2, 1, 1});
    bytes.insert(bytes.end(), 257, 'A');
    strings++;
  }
  bytes.push_back(0);
  PacketBox *box = parse(bytes);
  ASSERT_NE(box, nullptr);
  int fields = 0;
  long text_bytes = 0;
  for (const PacketField *f = box->fields; f; f = f->next) {
    fields++;
    EXPECT_EQ(f->size, 257);
    text_bytes += f->size;
  }
  EXPECT_EQ(fields, strings);
  EXPECT_EQ(box->length, 5 + 260 * strings);
  EXPECT_LE(text_bytes, static_cast<long>(bytes.size()));
  char text[400];
  // The 400-byte buffer holds all 256 characters and the 0, so the take cuts nothing.
  EXPECT_EQ(packetbox_take_string(box, text, sizeof text), 1);
  EXPECT_EQ(std::string(text), std::string(256, 'A'));
  packetbox_free(box);
}

// One step on a box: a take of either type, or an add.
struct BoxStep {
  char op;            // 'i' take int, 's' take string, 'I' add int, 'S' add string
  std::string value;  // what a take gives ("-" when none is left) or what an add adds
};

// Plays the steps on a box received with the sender's fields.
static void play_steps(const char *what, const std::vector<std::string> &sent,
                       const std::vector<BoxStep> &steps) {
  SCOPED_TRACE(what);
  // The sender adds fields in the order given by sent, so after pack and parse the list from the
  // head follows that order.
  PacketBox *box = packetbox_new("MIX");
  for (const std::string &f : sent) {
    if (f[0] == 'i') packetbox_add_int(box, std::stoi(f.substr(1)), 0);
    else packetbox_add_string(box, f.substr(1).c_str());
  }
  PacketBox *back = parse(packed(box));
  packetbox_free(box);
  ASSERT_NE(back, nullptr);
  int n = 0;
  for (const BoxStep &step : steps) {
    SCOPED_TRACE("step " + std::to_string(n++));
    char text[40];
    if (step.op == 'i') {
      int32_t v = packetbox_take_int(back);
      // A take with nothing left expects 0 for an int.
      EXPECT_EQ(step.value == "-" ? "0" : step.value, std::to_string(v));
    } else if (step.op == 's') {
      int got = packetbox_take_string(back, text, sizeof text);
      EXPECT_EQ(got, step.value == "-" ? 0 : 1);
      // A string take with nothing left expects a return of 0 and an empty text.
      EXPECT_EQ(std::string(text), step.value == "-" ? "" : step.value);
    } else if (step.op == 'I') {
      packetbox_add_int(back, std::stoi(step.value), 0);
    } else {
      packetbox_add_string(back, step.value.c_str());
    }
  }
  packetbox_free(back);
}

// A take of one type skips fields of the other type and leaves them in place. Adds go to the head,
// so an added field is the next of its type to be taken, ahead of older ones.
TEST(PacketBoxTake, EachTypeComesInTheSendersOrderWhateverLiesBetween) {
  struct Case {
    const char *what;
    std::vector<std::string> sent;
    std::vector<BoxStep> steps;
  };
  const Case cases[] = {
      {"the game list: ints, ints, string",
       {"i2", "i4", "sONE", "i3", "i4", "sTWO"},
       {{'i', "2"}, {'i', "4"}, {'s', "ONE"}, {'i', "3"}, {'i', "4"}, {'s', "TWO"}, {'i', "-"}}},
      {"bare ints: the strings run out at once",
       {"i1", "i2", "i3", "i4"},
       {{'i', "1"}, {'i', "2"}, {'s', "-"}, {'i', "3"}, {'s', "-"}, {'i', "4"}, {'i', "-"}, {'s', "-"}}},
      {"strings first, ints after",
       {"sA", "sB", "sC", "i1", "i2", "i3"},
       {{'i', "1"}, {'i', "2"}, {'s', "A"}, {'i', "3"}, {'s', "B"}, {'s', "C"}, {'s', "-"}, {'i', "-"}}},
      {"ints first, strings after, strings taken first",
       {"i1", "i2", "sA", "sB"},
       {{'s', "A"}, {'s', "B"}, {'s', "-"}, {'i', "1"}, {'i', "2"}, {'i', "-"}}},
      {"the field a search stopped at is taken by the other type",
       {"sA", "i1", "sB", "i2"},
       {{'i', "1"}, {'s', "A"}, {'s', "B"}, {'i', "2"}, {'s', "-"}, {'i', "-"}}},
      {"a string found last after the ints ran out",
       {"i1", "sA", "i2", "sB"},
       {{'i', "1"}, {'i', "2"}, {'i', "-"}, {'s', "A"}, {'s', "B"}, {'i', "-"}}},
      {"an int added after the ints ran out comes first",
       {"sA", "i1"},
       {{'i', "1"}, {'i', "-"}, {'I', "7"}, {'i', "7"}, {'s', "A"}, {'i', "-"}}},
      {"an add before the rest is taken stands at the head",
       {"i1", "i2", "sA", "i3"},
       {{'i', "1"}, {'I', "9"}, {'S', "Z"}, {'i', "9"}, {'i', "2"}, {'s', "Z"}, {'s', "A"}, {'i', "3"}}},
      {"a string added once the strings ran out",
       {"i1", "i2"},
       {{'s', "-"}, {'S', "N"}, {'i', "1"}, {'s', "N"}, {'s', "-"}, {'i', "2"}}},
      {"an empty box", {}, {{'i', "-"}, {'s', "-"}, {'I', "5"}, {'s', "-"}, {'i', "5"}, {'i', "-"}}},
  };
  for (const Case &c : cases) play_steps(c.what, c.sent, c.steps);
}

// A vector models the list head first: an add inserts at its front, and a take erases the first
// entry of its type or gives 0 when there is none. Values start at 1, so 0 always means nothing
// was found.
TEST(PacketBoxTake, RandomTakesAndAddsMatchAPlainList) {
  std::mt19937 rng(2026);
  for (int round = 0; round < 2000; round++) {
    PacketBox *box = packetbox_new("RND");
    // The plain model: head first, as the box's list stands.
    std::vector<std::pair<int, int>> model;
    int next_value = 1;
    auto add = [&](int type) {
      int v = next_value++;
      if (type == PACKET_FIELD_INT) packetbox_add_int(box, v, 0);
      else packetbox_add_string(box, std::to_string(v).c_str());
      model.insert(model.begin(), {type, v});
    };
    int first = static_cast<int>(rng() % 12);
    for (int i = 0; i < first; i++) add(rng() % 2 ? PACKET_FIELD_INT : PACKET_FIELD_STRING);
    for (int step = 0; step < 30; step++) {
      int r = static_cast<int>(rng() % 10);
      int type = rng() % 2 ? PACKET_FIELD_INT : PACKET_FIELD_STRING;
      // Two steps in ten add a field; the rest take a random type.
      if (r < 2) {
        add(type);
        continue;
      }
      int expected = 0;
      for (size_t i = 0; i < model.size(); i++) {
        if (model[i].first != type) continue;
        expected = model[i].second;
        model.erase(model.begin() + static_cast<long>(i));
        break;
      }
      if (type == PACKET_FIELD_INT) {
        ASSERT_EQ(packetbox_take_int(box), expected) << "round " << round << " step " << step;
      } else {
        char text[16];
        ASSERT_EQ(packetbox_take_string(box, text, sizeof text), expected != 0 ? 1 : 0);
        ASSERT_EQ(std::string(text), expected != 0 ? std::to_string(expected) : "")
            << "round " << round << " step " << step;
      }
    }
    std::vector<std::string> left;
    for (const auto &m : model) left.push_back((m.first == PACKET_FIELD_INT ? "i" : "s") + std::to_string(m.second));
    // After all steps, the fields left in the box must match the model entry by entry.
    ASSERT_EQ(fields_of(box), left) << "round " << round;
    packetbox_free(box);
  }
}

// The size counts the text and its 0 in 16 bits, so texts are cut to 65534 characters. Length
// becomes 5 for the header, 5 per int and kept plus 4 for the string.
TEST(PacketBoxPack, TextsLongerThanTheSizeFieldHoldsAreCutToFit) {
  // The size (text + its 0) travels in 16 bits: 65534 characters at most.
  const size_t lengths[] = {65533, 65534, 65535, 70000};
  for (size_t n : lengths) {
    SCOPED_TRACE(n);
    std::string text(n, 'q');
    PacketBox *box = packetbox_new("LONG");
    packetbox_add_int(box, 11, 0);
    packetbox_add_string(box, text.c_str());
    packetbox_add_int(box, 22, 0);
    size_t kept = n < 65534 ? n : 65534;
    EXPECT_EQ(box->length, static_cast<int>(5 + 5 + kept + 4 + 5));
    PacketBox *back = parse(packed(box));
    packetbox_free(box);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(packetbox_take_int(back), 11);
    EXPECT_EQ(packetbox_take_int(back), 22);
    std::vector<char> got(70001, '#');
    // The buffer is larger than any kept text, so the take itself cuts nothing.
    EXPECT_EQ(packetbox_take_string(back, got.data(), static_cast<int>(got.size())), 1);
    EXPECT_EQ(std::string(got.data()), std::string(kept, 'q'));
    // Each take removed its field, so the list is empty afterwards.
    EXPECT_EQ(back->fields, nullptr);
    packetbox_free(back);
  }
}
