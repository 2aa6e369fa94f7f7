#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "shell/packetbox.h"

using Bytes = std::vector<uint8_t>;

static Bytes packed(PacketBox *box) {
  packetbox_pack(box);
  return Bytes(box->data, box->data + box->length);
}

static PacketBox *parse(const Bytes &b) { return packetbox_parse(b.data(), static_cast<int>(b.size())); }

struct WorkedExample {
  const char *name;
  void (*build)(PacketBox *);
  Bytes bytes;
};

TEST(PacketBoxPack, WorkedExamplesAreByteExact) {
  const WorkedExample cases[] = {
      {"MOVE", [](PacketBox *) {}, {0x4D, 0x4F, 0x56, 0x45, 0x00}},
      {"DONE", [](PacketBox *b) { packetbox_add_int(b, 1, 2); },
       {0x44, 0x4F, 0x4E, 0x45, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01}},
      {"ADED", [](PacketBox *b) { packetbox_add_int(b, 300, 8); },
       {0x41, 0x44, 0x45, 0x44, 0x00, 0x01, 0x00, 0x00, 0x01, 0x2C}},
      {"TALK",
       [](PacketBox *b) {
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
    EXPECT_EQ(box->length, static_cast<int>(c.bytes.size())) << c.name;
    EXPECT_EQ(packed(box), c.bytes) << c.name;
    packetbox_free(box);
  }
}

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
  EXPECT_EQ(back->length, box->length);
  char text[80];
  EXPECT_EQ(packetbox_take_string(back, text, sizeof text), 1);
  EXPECT_STREQ(text, "ALICE");
  EXPECT_EQ(packetbox_take_int(back), 3);
  EXPECT_EQ(packetbox_take_int(back), -2);
  EXPECT_EQ(packetbox_take_int(back), 0);
  EXPECT_EQ(packetbox_take_string(back, text, sizeof text), 1);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(packetbox_take_string(back, text, sizeof text), 1);
  EXPECT_STREQ(text, "BOB");
  EXPECT_EQ(packetbox_take_string(back, text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  packetbox_free(back);
  packetbox_free(box);
}

TEST(PacketBoxParse, RejectsShortMessagesAndANonZeroFifthByte) {
  const Bytes rejected[] = {{}, {'M', 'O', 'V', 'E'}, {'M', 'O', 'V', 'E', 1}};
  for (const Bytes &b : rejected) EXPECT_EQ(parse(b), nullptr) << b.size();
  EXPECT_EQ(packetbox_parse(nullptr, 10), nullptr);
  PacketBox *box = parse({'M', 'O', 'V', 'E', 0});
  ASSERT_NE(box, nullptr);
  EXPECT_STREQ(box->tag, "MOVE");
  EXPECT_EQ(box->fields, nullptr);
  EXPECT_EQ(box->length, 5);
  packetbox_free(box);
}

TEST(PacketBoxParse, TagStopsAtItsFirstNul) {
  PacketBox *box = parse({'A', 'B', 0, 'X', 0});
  ASSERT_NE(box, nullptr);
  EXPECT_STREQ(box->tag, "AB");
  packetbox_free(box);
}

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
  ASSERT_NE(box, nullptr);
  char text[40];
  EXPECT_EQ(packetbox_take_string(box, text, sizeof text), 1);
  EXPECT_STREQ(text, "HI");
  EXPECT_EQ(packetbox_take_int(box), 9);
  EXPECT_EQ(box->length, 5 + 5 + 6);
  packetbox_free(box);
}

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
      {"string declared past the end", {'A', 'A', 'A', 'A', 0, 2, 0x7F, 0xFF, 'a', 0}, 0, 1},
      {"string with no size bytes", {'A', 'A', 'A', 'A', 0, 1, 0, 0, 0, 2, 2}, 1, 0},
  };
  for (const Case &c : cases) {
    // Copy into an exact-size heap block so that a read past it is caught.
    uint8_t *exact = new uint8_t[c.bytes.size()];
    memcpy(exact, c.bytes.data(), c.bytes.size());
    PacketBox *box = packetbox_parse(exact, static_cast<int>(c.bytes.size()));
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

TEST(PacketBoxTake, LongTextsAreCutToTheBufferAndPaddedWithNuls) {
  std::string fifty(50, 'x');
  PacketBox *box = packetbox_new("NOTE");
  packetbox_add_string(box, fifty.c_str());
  char text[41];
  memset(text, '#', sizeof text);
  EXPECT_EQ(packetbox_take_string(box, text, 40), 1);
  EXPECT_EQ(std::string(text), std::string(39, 'x'));
  EXPECT_EQ(text[40], '#');  // exactly size bytes written
  packetbox_free(box);
}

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
    packetbox_free(box);
  }
}
