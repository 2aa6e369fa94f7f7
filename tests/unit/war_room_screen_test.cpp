// The War Room's screens, driven by scripted keys: the name prompt, and the
// lobby screen with its list, log and input line over a stand-in server on
// 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "lobby/lobby_protocol.h"
#include "lobby/text_log.h"
#include "lobby/war_room.h"
#include "lobby_loopback.h"
#include "shell/game_state.h"
#include "shell/packetbox.h"
#include "shell/screen_updater.h"
#include "test_support.h"

// The dialog engine starts a double-click timer, and the timer cannot run
// without a system driver: these tests do without it.
extern "C" int install_int(void (*)(void), long) { return 0; }
// Paired with the stub above: install_int starts no timer, so there is nothing to remove, and this
// call from the dialog engine does nothing.
extern "C" void remove_int(void (*)(void)) {}

namespace {

using std::string;
using std::vector;

// Palette indices the checks below compare dialog colours and read pixels against: FIELD fills the
// name prompt, DARK_GREY the text box and input line, RED the buttons, WHITE is text ink and the
// user list, BLACK the edit field and the list's frame.
constexpr int FIELD = 0, DARK_GREY = 2, RED = 13, WHITE = 14, BLACK = 15;

// Every pixel and text check reads this bitmap, the last frame put out, not war_room_canvas
// itself.
BITMAP *frame() { return screen_updater->target; }

TEST(NameDialog, FollowsTheNameLength) {
  // The rows show the label and field kept centred on x 160: the field is 8 px per character plus
  // 16 (8 gives 80), and the label's six cells sit 48 px to its left (144 - 48 = 96).
  struct Case {
    int length;
    int edit_x, edit_w, label_x;
  } cases[] = {{8, 144, 80, 96}, {3, 164, 40, 116}, {1, 172, 24, 124}};
  for (const Case &c : cases) {
    char buffer[LOBBY_NAME_BUFFER_SIZE] = "";
    DIALOG d[NAME_DIALOG_SIZE];
    name_dialog_build(d, buffer, c.length);
    EXPECT_EQ(d[0].proc, d_clear_proc);
    EXPECT_EQ(d[0].bg, FIELD);
    EXPECT_EQ(d[1].proc, d_edit_proc);
    EXPECT_EQ(d[1].x, c.edit_x);
    EXPECT_EQ(d[1].y, 84);
    EXPECT_EQ(d[1].w, c.edit_w);
    EXPECT_EQ(d[1].h, 8);
    EXPECT_EQ(d[1].d1, c.length);
    EXPECT_EQ(d[1].dp, buffer);
    EXPECT_EQ(d[1].flags & D_EXIT, 0) << "Enter in the field must not close the prompt";
    EXPECT_EQ(d[1].fg, WHITE);
    EXPECT_EQ(d[1].bg, BLACK);
    EXPECT_EQ(d[2].proc, d_text_proc);
    EXPECT_EQ(d[2].x, c.label_x);
    EXPECT_EQ(d[2].y, 84);
    EXPECT_STREQ(static_cast<const char *>(d[2].dp), "NAME: ");
    const char *labels[] = {"OK", "CANCEL"};
    // Two 64 px buttons 8 px apart: OK at x 96, CANCEL at 168.
    for (int b = 0; b < 2; b++) {
      EXPECT_EQ(d[3 + b].proc, d_button_proc);
      EXPECT_EQ(d[3 + b].x, 96 + 72 * b);
      EXPECT_EQ(d[3 + b].y, 112);
      EXPECT_EQ(d[3 + b].w, 64);
      EXPECT_EQ(d[3 + b].h, 16);
      EXPECT_EQ(d[3 + b].fg, WHITE);
      EXPECT_EQ(d[3 + b].bg, RED);
      EXPECT_EQ(d[3 + b].flags, D_EXIT);
      EXPECT_STREQ(static_cast<const char *>(d[3 + b].dp), labels[b]);
    }
    // A null proc ends the array, so NAME_DIALOG_SIZE needs room for this sixth entry.
    EXPECT_EQ(d[5].proc, nullptr);
  }
}

class WarRoomScreen : public ::testing::Test {
 protected:
  // Each test gets a fresh canvas as the GUI's screen and an empty key script with no read hook,
  // so keys and hooks never leak from one test into the next.
  void SetUp() override {
    test_allegro_start();
    test_keys_clear();
    test_keys_on_read(nullptr);
    war_room_canvas = create_bitmap(LOGICAL_WIDTH, LOGICAL_HEIGHT);
    gui_set_screen(war_room_canvas);
  }
  void TearDown() override {
    // The hook goes first: a lambda left by a finished test would hold references to its dead
    // locals.
    test_keys_on_read(nullptr);
    if (war_room_canvas) destroy_bitmap(war_room_canvas);
    war_room_canvas = nullptr;
    gui_set_screen(nullptr);
  }
  // Keys go in as scancode and ASCII pairs, as the dialog engine reads them.
  void push_enter() { test_keys_push_char(KEY_ENTER, 13); }
  void push_tab() { test_keys_push_char(KEY_TAB, 9); }
};

// Enter in the field is ignored, more typing appends, Tab moves the focus to OK, and Enter there
// returns 1; no key may be left over.
TEST_F(WarRoomScreen, NameDialogClosesOnlyThroughOk) {
  char name[LOBBY_NAME_BUFFER_SIZE] = "";
  test_keys_push_text("Ann");
  push_enter();  // stays in the field
  test_keys_push_text("e");
  push_tab();
  push_enter();
  EXPECT_EQ(name_dialog(name, LOBBY_NAME_LENGTH), 1);
  EXPECT_STREQ(name, "Anne");
  EXPECT_EQ(test_keys_pending(), 0);
}

TEST_F(WarRoomScreen, NameDialogCancelAndEscReturnZero) {
  struct Script {
    const char *what;
    vector<int> keys;
  } scripts[] = {
      {"CANCEL", {(KEY_B << 8) | 'b', (KEY_TAB << 8) | 9, (KEY_TAB << 8) | 9, (KEY_ENTER << 8) | 13}},
      {"Esc", {(KEY_B << 8) | 'b', (KEY_ESC << 8) | 27}},
  };
  for (const Script &s : scripts) {
    char name[LOBBY_NAME_BUFFER_SIZE] = "";
    for (int k : s.keys) test_keys_push(k);
    EXPECT_EQ(name_dialog(name, LOBBY_NAME_LENGTH), 0) << s.what;
    EXPECT_EQ(test_keys_pending(), 0) << s.what;
  }
}

// Ten letters are typed but the field takes only LOBBY_NAME_LENGTH, and "Abcdefgh" is what is
// kept.
TEST_F(WarRoomScreen, NameDialogTakesEightCharactersAndShowsThem) {
  char name[LOBBY_NAME_BUFFER_SIZE] = "";
  string seen_name, seen_label;
  int ok_fill = -1, field = -1, cancel_fill = -1;
  test_keys_push_text("Abcdefghij");
  push_tab();
  // When the OK key is read, the last frame shows the whole prompt.
  test_keys_on_read([&]() {
    // One key pending means only the final Enter is left, so the prompt is fully drawn but not yet
    // closed. The pixels sit inside OK (x 96 to 160), inside CANCEL (168 to 232) and outside every
    // control.
    if (test_keys_pending() != 1) return;
    seen_name = test_read_gui_text(frame(), 144, 84, 8, WHITE);
    seen_label = test_read_gui_text(frame(), 96, 84, 6, WHITE);
    ok_fill = test_pixel(frame(), 100, 124);
    cancel_fill = test_pixel(frame(), 172, 124);
    field = test_pixel(frame(), 20, 20);
  });
  push_enter();
  EXPECT_EQ(name_dialog(name, LOBBY_NAME_LENGTH), 1);
  EXPECT_STREQ(name, "Abcdefgh");
  EXPECT_EQ(seen_name, "Abcdefgh");
  EXPECT_EQ(seen_label, "NAME: ");
  EXPECT_EQ(ok_fill, RED);
  EXPECT_EQ(cancel_fill, RED);
  EXPECT_EQ(field, FIELD);
}

class Lobby : public WarRoomScreen {
 protected:
  // The lobby talks through the global net_host and server_peer, so they point at the client end
  // of a fresh loopback pair. key[] is global and keeps Esc down across tests unless it is
  // cleared.
  void SetUp() override {
    WarRoomScreen::SetUp();
    ASSERT_TRUE(loopback_open(&pair));
    net_host = pair.client;
    server_peer = pair.to_server;
    snprintf(war_room_name, sizeof war_room_name, "Ann");
    key[KEY_ESC] = 0;
  }
  void TearDown() override {
    key[KEY_ESC] = 0;
    // Closes a lobby that the test left open before the connection under it goes away.
    if (player) war_room_lobby_close(player);
    war_room_users_clear();
    net_host = nullptr;
    server_peer = nullptr;
    loopback_close(&pair);
    WarRoomScreen::TearDown();
  }
  void open() { player = war_room_lobby_open(dialog); }
  // Runs frames until the lobby ends or n frames have passed; true when it ended.
  bool frames(int n) {
    // Stops at the first frame that returns false, which means the lobby has ended.
    for (int i = 0; i < n; i++)
      if (!war_room_lobby_frame(player, dialog)) return true;
    return false;
  }
  int close() {
    int result = war_room_lobby_close(player);
    player = nullptr;
    war_room_canvas = nullptr;  // released by the lobby
    return result;
  }
  void server_sends(const string &bytes) {
    // Flushing sends the packet now, without waiting for the server host to be serviced.
    ASSERT_EQ(enet_peer_send(pair.to_client, 0, lobby_packet(bytes)), 0);
    enet_host_flush(pair.server);
  }
  // The text box's line i as the last frame shows it.
  string shown_line(int i, int cells = 28) { return test_read_gui_text(frame(), 4, 4 + 8 * i, cells, WHITE); }
  LoopbackPair pair{};
  DIALOG dialog[LOBBY_DIALOG_SIZE];
  DIALOG_PLAYER *player = nullptr;
};

TEST_F(Lobby, OpensWithTheWelcomeTextAndAnEmptyFocusedLine) {
  // Text left in the input buffer from an earlier visit must be gone once the lobby opens.
  snprintf(war_room_input, sizeof war_room_input, "left over");
  open();
  EXPECT_FALSE(frames(2));
  EXPECT_STREQ(war_room_log, "Welcome to the War Room!\n\nFor help, type \"/help\"\n\n");
  // 24 characters of welcome, 2 newlines, 22 of help and 2 more newlines give 50.
  EXPECT_EQ(strlen(war_room_log), 50u);
  EXPECT_STREQ(war_room_input, "");
  EXPECT_TRUE(dialog[LOBBY_INPUT_LINE].flags & D_GOTFOCUS);
  EXPECT_EQ(dialog[LOBBY_TEXT_BOX].dp, war_room_log);
  EXPECT_EQ(shown_line(0, 25), "Welcome to the War Room! ");
  EXPECT_EQ(shown_line(1, 4), "    ");
  EXPECT_EQ(shown_line(2, 23), "For help, type \"/help\" ");
  EXPECT_EQ(test_pixel(frame(), 100, 100), DARK_GREY) << "text box";
  EXPECT_EQ(test_pixel(frame(), 300, 100), WHITE) << "user list";
  EXPECT_EQ(test_pixel(frame(), 236, 100), BLACK) << "user list frame";
  EXPECT_EQ(test_pixel(frame(), 100, 196), DARK_GREY) << "input line";
}

// The user list's item i as the last frame shows it; the first item is the
// selected one, drawn inverted with dotted lines over its top and bottom rows.
string shown_user(int i, int cells = 9) {
  if (i == 0) return test_read_gui_text(frame(), 246, 2, cells, WHITE, 1, 6);
  return test_read_gui_text(frame(), 246, 2 + 8 * i, cells, BLACK);
}

TEST_F(Lobby, ShowsEarlierUsersUntilTheServersList) {
  // A user already known before opening shows at once. The server's LIST then replaces it, and the
  // last name sent ends up at the head.
  war_room_user_push("cub", 3);
  open();
  frames(2);
  EXPECT_EQ(shown_user(0, 4), "cub ");
  server_sends(string("LIST\0ann\0bo\0", 12));
  // Waits up to 50 frames for "bo" to reach the head; the extra frame makes sure the drawn list
  // matches it.
  for (int i = 0; i < 50 && war_room_users && strcmp(war_room_users->name, "bo") != 0; i++) frames(1);
  frames(1);
  EXPECT_EQ(shown_user(0, 3), "bo ");
  EXPECT_EQ(shown_user(1, 4), "ann ");
  EXPECT_EQ(shown_user(2, 4), "    ");
}

TEST_F(Lobby, AChatLineIsSentLoggedAndShown) {
  open();
  test_keys_push_text("hello");
  test_keys_push_char(KEY_COMMA, ',');
  test_keys_push_text(" world");
  push_enter();
  EXPECT_FALSE(frames(20));
  vector<ReceivedPacket> got = loopback_server_receive(&pair, 1, 1000);
  ASSERT_EQ(got.size(), 1u);
  // After the tag, the two bytes 0x00 0x0d give 13, the 12 characters plus their terminator: 5 + 1
  // + 2 + 13 = 21 bytes.
  EXPECT_EQ(got[0].bytes, string("TALK\0\x02\0\x0dhello, world\0", 21));
  EXPECT_EQ(shown_line(4, 17), "Me> hello, world ");
  EXPECT_STREQ(war_room_input, "");
  EXPECT_EQ(test_read_gui_text(frame(), 8, 192, 4, WHITE), "    ") << "the input line is drawn empty";
}

TEST_F(Lobby, KeypadEnterOrAnotherFocusSendsNothing) {
  open();
  // The text box takes the focus only while it has more lines than it shows.
  for (int i = 1; i <= 30; i++) text_log_append(war_room_log, "line %d", i);
  frames(1);
  test_keys_push_text("abc");
  // Keypad Enter, and Enter while the user list or the text box has the focus, must send nothing
  // and keep "abc" in the line.
  test_keys_push_char(KEY_ENTER_PAD, 13);
  push_tab();  // onto the user list
  push_enter();
  push_tab();  // onto the text box
  push_enter();
  EXPECT_FALSE(frames(20));
  EXPECT_TRUE(loopback_server_receive(&pair, 0, 100).empty());
  EXPECT_STREQ(war_room_input, "abc");
  EXPECT_TRUE(dialog[LOBBY_TEXT_BOX].flags & D_GOTFOCUS);
}

TEST_F(Lobby, TheLineTakes200Characters) {
  open();
  // Types one character more than the line holds; only LOBBY_INPUT_LENGTH of them are sent.
  for (int i = 0; i < LOBBY_INPUT_LENGTH + 1; i++) test_keys_push_char(KEY_W, 'w');
  push_enter();
  EXPECT_FALSE(frames(LOBBY_INPUT_LENGTH + 10));
  vector<ReceivedPacket> got = loopback_server_receive(&pair, 1, 1000);
  ASSERT_EQ(got.size(), 1u);
  // Tag and NUL (5), one byte, two length bytes, the text and its NUL: 200 + 9.
  EXPECT_EQ(got[0].bytes.size(), static_cast<size_t>(LOBBY_INPUT_LENGTH + 9));
  EXPECT_EQ(got[0].bytes.substr(8, LOBBY_INPUT_LENGTH), string(LOBBY_INPUT_LENGTH, 'w'));
}

TEST_F(Lobby, FollowsTheNewestLinesUntilThePlayerTakesTheTextBox) {
  open();
  war_room_log[0] = '\0';
  for (int i = 1; i <= 30; i++) snprintf(war_room_log + strlen(war_room_log), 32, "line %d\n", i);
  frames(3);
  EXPECT_EQ(dialog[LOBBY_TEXT_BOX].d1, 30);
  EXPECT_EQ(dialog[LOBBY_TEXT_BOX].d2, 7);
  EXPECT_EQ(shown_line(0, 7), "line 8 ");
  EXPECT_EQ(shown_line(22, 7), "line 30");

  // Two Tabs move the focus from the input line through the user list to the text box; each Up
  // scrolls one line, from 7 to 5.
  push_tab();
  push_tab();
  test_keys_push_scancode(KEY_UP);
  test_keys_push_scancode(KEY_UP);
  frames(5);
  ASSERT_TRUE(dialog[LOBBY_TEXT_BOX].flags & D_GOTFOCUS);
  EXPECT_EQ(dialog[LOBBY_TEXT_BOX].d2, 5);
  EXPECT_EQ(shown_line(0, 7), "line 6 ");
  snprintf(war_room_log + strlen(war_room_log), 32, "line 31\n");
  frames(3);
  EXPECT_EQ(dialog[LOBBY_TEXT_BOX].d1, 31);
  EXPECT_EQ(dialog[LOBBY_TEXT_BOX].d2, 5) << "new lines no longer move it";
}

TEST_F(Lobby, EscLeavesWithTheConnectionOpen) {
  open();
  frames(2);
  // Esc held in key[] ends the lobby with -1 and frees the log, but sends no disconnect.
  key[KEY_ESC] = 1;
  EXPECT_TRUE(frames(1));
  EXPECT_EQ(close(), -1);
  EXPECT_EQ(war_room_log, nullptr);
  EXPECT_FALSE(loopback_server_saw_disconnect(&pair, 300));
  EXPECT_EQ(server_peer->state, ENET_PEER_STATE_CONNECTED);
}

TEST_F(Lobby, EscInTheKeyBufferClosesTheDialog) {
  open();
  // Esc read from the key buffer ends the lobby the same way as Esc held down.
  test_keys_push_char(KEY_ESC, 27);
  EXPECT_TRUE(frames(5));
  EXPECT_EQ(close(), -1);
  EXPECT_FALSE(loopback_server_saw_disconnect(&pair, 200));
}

TEST_F(Lobby, QuitDisconnects) {
  const char *lines[] = {"/QUIT", "/exit"};
  for (const char *line : lines) {
    // close() released the canvas on the previous round, so a new one is made before opening
    // again.
    if (!war_room_canvas) war_room_canvas = create_bitmap(LOGICAL_WIDTH, LOGICAL_HEIGHT);
    gui_set_screen(war_room_canvas);
    open();
    test_keys_push_text(line);
    push_enter();
    EXPECT_TRUE(frames(20)) << line;
    // Either command, in any letter case, returns 0 after a disconnect has gone to the server.
    EXPECT_EQ(close(), 0) << line;
    EXPECT_TRUE(loopback_server_saw_disconnect(&pair, 1000)) << line;
    // That connection is gone, so the next round needs a fresh pair and fresh globals.
    loopback_close(&pair);
    ASSERT_TRUE(loopback_open(&pair));
    net_host = pair.client;
    server_peer = pair.to_server;
  }
}

TEST_F(Lobby, ReadyOrAServerDisconnectEndsTheLobby) {
  // For REDY n the result is n + 1 in every row, but only -1 also disconnects. A disconnect from
  // the server gives 0 and is not checked for a reply.
  struct Case {
    const char *what;
    int32_t n;
    bool disconnect_from_server;
    int result;
    bool disconnect_sent;
  } cases[] = {
      {"REDY 0", 0, false, 1, false},     {"REDY 2", 2, false, 3, false},
      {"REDY -1", -1, false, 0, true},    {"REDY -3", -3, false, -2, false},
      {"server disconnect", 0, true, 0, false},
  };
  for (const Case &c : cases) {
    if (!war_room_canvas) war_room_canvas = create_bitmap(LOGICAL_WIDTH, LOGICAL_HEIGHT);
    gui_set_screen(war_room_canvas);
    open();
    frames(2);
    if (c.disconnect_from_server) {
      enet_peer_disconnect(pair.to_client, 0);
      enet_host_flush(pair.server);
    } else {
      PacketBox *box = packetbox_new("REDY");
      packetbox_add_int(box, c.n, 0);
      server_sends(lobby_box_bytes(box));
    }
    EXPECT_TRUE(frames(200)) << c.what;
    EXPECT_EQ(close(), c.result) << c.what;
    if (!c.disconnect_from_server) {
      EXPECT_EQ(loopback_server_saw_disconnect(&pair, 300), c.disconnect_sent) << c.what;
    }
    loopback_close(&pair);
    ASSERT_TRUE(loopback_open(&pair));
    net_host = pair.client;
    server_peer = pair.to_server;
  }
}

TEST_F(Lobby, ReadyMinusTwoKeepsTheLobbyRunning) {
  open();
  PacketBox *box = packetbox_new("REDY");
  packetbox_add_int(box, -2, 0);
  server_sends(lobby_box_bytes(box));
  // -2 is the one value here that leaves the lobby running.
  EXPECT_FALSE(frames(30));
  EXPECT_EQ(war_room_result, WAR_ROOM_RUNNING);
}


// A lead byte 0xFF and seven continuation bytes: Allegro's decoder would
// loop for ever on them.
const string HOSTILE = string("\xFF") + string(7, '\x8D');

TEST_F(Lobby, BrokenTextFromTheServerIsDrawnAndTheLobbyStillTakesKeys) {
  // The four packets go on one reliable channel in order, so "Game List" in the log means all of
  // them have been handled.
  open();
  frames(2);
  server_sends(string("LIST\0", 5) + "Eve" + HOSTILE + '\0' + "abcdefgh\xC3\xA9" + '\0');
  server_sends(string("TALK\0Eve\0", 9) + "hi " + HOSTILE + " there" + '\0');
  PacketBox *note = packetbox_new("NOTE");
  packetbox_add_string(note, ("n" + HOSTILE).c_str());
  server_sends(lobby_box_bytes(note));
  PacketBox *games = packetbox_new("GLST");
  packetbox_add_int(games, 1, 0);
  packetbox_add_int(games, 2, 0);
  packetbox_add_string(games, HOSTILE.c_str());
  server_sends(lobby_box_bytes(games));
  enum { SHOWN = 0, NOT_LOGGED = 2, NOT_DRAWN = 3, NOT_SENT = 4, ENDED = 5 };
  // The body runs under test_in_child with a 20 s limit. Its return value comes back as the
  // status, and a hang shows up as 128 + SIGALRM.
  int status = test_in_child(20, [&]() {
    for (int i = 0; i < 200 && !strstr(war_room_log, "Game List"); i++) frames(1);
    // Each of the eight bad bytes is logged as '?'.
    if (!strstr(war_room_log, "Eve> hi ???????? there")) return int(NOT_LOGGED);
    frames(1);
    // The cleaned bytes show as eight cells of ink between the words.
    if (shown_line(4, 8) != "Eve> hi " || shown_line(4, 22).substr(16) != " there") return int(NOT_DRAWN);
    if (test_read_gui_text(frame(), 4 + 8 * 8, 4 + 8 * 4, 8, WHITE).find(' ') != string::npos)
      return int(NOT_DRAWN);
    test_keys_push_text("ok");
    push_enter();
    if (frames(10)) return int(ENDED);
    vector<ReceivedPacket> got = loopback_server_receive(&pair, 1, 1000);
    // Keys still work after the bad text: "ok" goes out with length 3.
    if (got.size() != 1 || got[0].bytes != string("TALK\0\x02\0\x03ok\0", 11)) return int(NOT_SENT);
    return int(SHOWN);
  });
  EXPECT_NE(status, 128 + SIGALRM) << "drawing the lobby hung";
  EXPECT_EQ(status, SHOWN);
}

// Names and texts arrive as any bytes, broken character encodings and long
// unbroken words included; the list and the text box draw them all.
TEST_F(Lobby, DrawsWhateverTheServerSends) {
  open();
  // A fixed seed sends the same bytes on every run.
  std::mt19937 random(99);
  const char *tags[] = {"LIST", "JOIN", "TALK"};
  for (int round = 0; round < 60; round++) {
    // Cycles LIST, JOIN and TALK with up to 299 bytes after each tag. Each byte is NUL one time in
    // four, otherwise 0x80 or above.
    string packet = string(tags[round % 3], 4) + '\0';
    size_t length = random() % 300;
    for (size_t i = 0; i < length; i++)
      packet += static_cast<char>(random() % 4 == 0 ? 0 : 0x80 + random() % 128);
    server_sends(packet);
    frames(1);
  }
  frames(5);
  int counted = 0;
  // The linked list and war_room_user_count must still agree, the first shown line must not pass
  // the line count, and the lobby must still be running.
  for (WarRoomUser *u = war_room_users; u; u = u->next) counted++;
  EXPECT_EQ(counted, war_room_user_count);
  EXPECT_LE(dialog[LOBBY_TEXT_BOX].d2, dialog[LOBBY_TEXT_BOX].d1);
  EXPECT_EQ(war_room_result, WAR_ROOM_RUNNING);
}

}  // namespace
