// The lobby's input line: the command test, every command and chat line as
// sent to a stand-in server on 127.0.0.1, and the Enter key handling.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lobby/chat_commands.h"
#include "lobby/war_room.h"
#include "lobby_loopback.h"
#include "shell/game_state.h"
#include "test_support.h"

namespace {

using std::string;

// command_matches gives -1 when the line starts with the command and then ends or has a space, and
// 0 otherwise. A tab after the command does not count, and neither does a longer word. A line byte
// matches when it equals the command byte or is 32 above it, so the command must be written in
// capitals: "/quit" as the command matches nothing.
TEST(CommandMatches, FollowsTheLetterAndBlankRules) {
  struct Case {
    const char *line;
    const char *command;
    int expected;
  } cases[] = {
      {"/QUIT", "/QUIT", -1},      {"/quit", "/QUIT", -1},       {"/Quit", "/QUIT", -1},
      {"/QUIT now", "/QUIT", -1},  {"/QUIT ", "/QUIT", -1},      {"/QUITX", "/QUIT", 0},
      {"/QUI", "/QUIT", 0},        {"", "/QUIT", 0},             {"/QUIT\tx", "/QUIT", 0},
      {"/CREATE3", "/CREATE", 0},  {"/create 3", "/CREATE", -1}, {"/JOIN", "/JOIN", -1},
      {"/JOINED", "/JOIN", 0},     {"/qUiT", "/QUIT", -1},
      // Only the code 32 above counts: no other folding, not even of "/".
      {"OQUIT", "/QUIT", -1},      {"/QU\x89T", "/QUIT", 0},     {"/Q\x15IT", "/QUIT", 0},
      {"/QUIT", "/quit", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(command_matches(c.line, c.command), c.expected) << "'" << c.line << "' vs " << c.command;
}

// The bytes of a record with one integer, or one string, as the wire has them.
string box_int(const char *tag, int value) {
  // Tag bytes, a zero byte, type 1, then the value big-endian in four bytes. A value of 4 ends in
  // 00 00 00 04, which makes the record ten bytes long.
  string bytes(tag, 4);
  bytes += '\0';
  bytes += '\x01';
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xFF);
  return bytes;
}

// Type 2 carries a two-byte big-endian size that counts the closing NUL. "Red Fort" gives size 9
// (00 09), then its eight letters and a zero, so each string record is nine bytes longer than its
// text.
string box_string(const char *tag, const string &text) {
  string bytes(tag, 4);
  bytes += '\0';
  bytes += '\x02';
  size_t size = text.size() + 1;
  bytes += static_cast<char>(size >> 8);
  bytes += static_cast<char>(size & 0xFF);
  bytes += text;
  bytes += '\0';
  return bytes;
}

// A record with no payload: only the four tag bytes and the zero byte.
string box_empty(const char *tag) { return string(tag, 4) + '\0'; }

// Each test drives war_room_line_entered through a real DIALOG whose dp is war_room_input, whose
// d1 caps the length and whose dp2 holds the Enter handler; the loopback pair stands in as the
// server connection.
class ChatLine : public ::testing::Test {
 protected:
  void SetUp() override {
    test_allegro_start();
    canvas = create_bitmap(LOGICAL_WIDTH, LOGICAL_HEIGHT);
    gui_set_screen(canvas);
    ASSERT_TRUE(loopback_open(&pair));
    server_peer = pair.to_server;
    // Zeroed so the log starts as an empty string that each case can compare.
    war_room_log = static_cast<char *>(calloc(LOBBY_LOG_SIZE, 1));
    war_room_result = WAR_ROOM_RUNNING;
    line = DIALOG{war_room_edit_proc, 0, 192, 320, 16, 14, 2, 0, 0, LOBBY_INPUT_LENGTH, 0,
                  war_room_input, reinterpret_cast<void *>(war_room_line_entered), nullptr};
  }
  void TearDown() override {
    free(war_room_log);
    war_room_log = nullptr;
    server_peer = nullptr;
    loopback_close(&pair);
    gui_set_screen(nullptr);
    destroy_bitmap(canvas);
  }
  // Enters the text as the typed line; gives what the server end received.
  std::vector<ReceivedPacket> enter(const string &text, size_t expect) {
    snprintf(war_room_input, sizeof war_room_input, "%s", text.c_str());
    EXPECT_EQ(war_room_line_entered(&line), D_USED_CHAR);
    EXPECT_STREQ(war_room_input, "") << "the line is emptied";
    return loopback_server_receive(&pair, expect, expect ? 1000 : 100);
  }
  BITMAP *canvas = nullptr;
  LoopbackPair pair{};
  DIALOG line{};
};

TEST_F(ChatLine, EachLineSendsItsMessageOrNothing) {
  struct Case {
    const char *line;
    string sent;  // empty: nothing is sent
    int result;
    const char *logged;
  } cases[] = {
      {"/quit", "", WAR_ROOM_LEAVE, ""},
      {"/Quit", "", WAR_ROOM_LEAVE, ""},
      {"/QUIT", "", WAR_ROOM_LEAVE, ""},
      {"/exit", "", WAR_ROOM_LEAVE, ""},
      {"/QUITX", "", WAR_ROOM_RUNNING, ""},
      {"/QUI", "", WAR_ROOM_RUNNING, ""},
      {"/CREATE", box_int("CREA", 4), WAR_ROOM_RUNNING, ""},
      {"/create 2", box_int("CREA", 2), WAR_ROOM_RUNNING, ""},
      {"/CREATE 3 please", box_int("CREA", 3), WAR_ROOM_RUNNING, ""},
      {"/CREATE 4", box_int("CREA", 4), WAR_ROOM_RUNNING, ""},
      {"/CREATE 5", box_int("CREA", 4), WAR_ROOM_RUNNING, ""},
      {"/CREATE 1", box_int("CREA", 4), WAR_ROOM_RUNNING, ""},
      {"/CREATE  3", box_int("CREA", 4), WAR_ROOM_RUNNING, ""},
      {"/CREATE x", box_int("CREA", 4), WAR_ROOM_RUNNING, ""},
      {"/CREATE3", "", WAR_ROOM_RUNNING, ""},
      {"/JOIN", "", WAR_ROOM_RUNNING, ""},
      {"/JOIN ", box_string("PLAY", ""), WAR_ROOM_RUNNING, ""},
      {"/join Red Fort", box_string("PLAY", "Red Fort"), WAR_ROOM_RUNNING, ""},
      {"/games", box_empty("GLST"), WAR_ROOM_RUNNING, ""},
      {"/help me", box_empty("HELP"), WAR_ROOM_RUNNING, ""},
      {"/HELP", box_empty("HELP"), WAR_ROOM_RUNNING, ""},
      {"/who", "", WAR_ROOM_RUNNING, ""},
      {"", "", WAR_ROOM_RUNNING, ""},
      {"hello, world", box_string("TALK", "hello, world"), WAR_ROOM_RUNNING, "Me> hello, world\n"},
      {"   ", box_string("TALK", "   "), WAR_ROOM_RUNNING, "Me>    \n"},
      {"no /QUIT here", box_string("TALK", "no /QUIT here"), WAR_ROOM_RUNNING, "Me> no /QUIT here\n"},
  };
  // The result and the log are reset each time because the /quit cases change war_room_result and
  // the chat lines append to the log. "/CREATE" outside 2 to 4, or with a doubled blank or a
  // non-digit, falls back to 4. A bare "/JOIN" sends nothing, but "/JOIN " sends an empty name.
  // Only plain chat is echoed to the log, with the "Me> " prefix.
  for (const Case &c : cases) {
    war_room_result = WAR_ROOM_RUNNING;
    war_room_log[0] = '\0';
    std::vector<ReceivedPacket> got = enter(c.line, c.sent.empty() ? 0 : 1);
    if (c.sent.empty()) {
      EXPECT_TRUE(got.empty()) << "'" << c.line << "' sent something";
    } else {
      ASSERT_EQ(got.size(), 1u) << "'" << c.line << "'";
      EXPECT_EQ(got[0].bytes, c.sent) << "'" << c.line << "'";
      EXPECT_EQ(got[0].channel, CHANNEL_SERVER);
      EXPECT_TRUE(got[0].reliable);
    }
    EXPECT_EQ(war_room_result, c.result) << "'" << c.line << "'";
    EXPECT_STREQ(war_room_log, c.logged) << "'" << c.line << "'";
  }
}

TEST_F(ChatLine, AFullLineIsSentWhole) {
  string full(LOBBY_INPUT_LENGTH, 'w');
  std::vector<ReceivedPacket> got = enter(full, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, box_string("TALK", full));
  // The nine extra bytes are the tag, the zero, the type, two size bytes and the closing NUL, so
  // no part of a full-length line is cut.
  EXPECT_EQ(got[0].bytes.size(), full.size() + 9);
}

int enter_calls = 0;
// It returns a distinctive value so the test can see that war_room_edit_proc passes the handler's
// result back unchanged.
int counting_handler(DIALOG *) {
  enter_calls++;
  return 4321;
}

TEST_F(ChatLine, OnlyTheMainEnterKeyHandsTheLineOver) {
  line.dp2 = reinterpret_cast<void *>(counting_handler);
  snprintf(war_room_input, sizeof war_room_input, "abc");
  enter_calls = 0;
  // The key argument packs the scancode in the high byte and the character in the low byte. Only
  // the main Enter scancode reaches dp2; keypad Enter, and an ASCII 13 carried by KEY_A, both go
  // to the editor.
  EXPECT_EQ(war_room_edit_proc(MSG_CHAR, &line, (KEY_ENTER << 8) | 13), 4321);
  EXPECT_EQ(enter_calls, 1);
  EXPECT_NE(war_room_edit_proc(MSG_CHAR, &line, (KEY_ENTER_PAD << 8) | 13), 4321);
  EXPECT_NE(war_room_edit_proc(MSG_CHAR, &line, (KEY_A << 8) | 13), 4321);
  EXPECT_EQ(enter_calls, 1);
  EXPECT_STREQ(war_room_input, "abc");
}

TEST_F(ChatLine, OtherMessagesReachTheEditor) {
  war_room_input[0] = '\0';
  // d2 is the editor's cursor, set to 0 so the typed characters land from the start of the emptied
  // line.
  line.d2 = 0;
  war_room_edit_proc(MSG_UCHAR, &line, 'h');
  war_room_edit_proc(MSG_UCHAR, &line, 'i');
  EXPECT_STREQ(war_room_input, "hi");
  war_room_edit_proc(MSG_CHAR, &line, KEY_BACKSPACE << 8 | 8);
  EXPECT_STREQ(war_room_input, "h");
}

}  // namespace
