// The lobby's message handling on crafted packets: the raw replies as a
// stand-in server on 127.0.0.1 receives them, the user list, the log lines,
// and the lobby's result.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lobby/lobby_protocol.h"
#include "lobby/war_room.h"
#include "lobby_loopback.h"
#include "shell/game_state.h"
#include "shell/packetbox.h"
#include "shell/text_valid.h"
#include "test_support.h"

namespace {

using std::string;
using std::vector;

// A raw lobby message: the tag, a NUL, then each part with its NUL.
string raw(const char *tag, const vector<string> &parts = {}) {
  // Only the first four bytes of tag are copied, so a tag is always four characters. A NUL closes
  // the tag and each part. Example: raw("JOIN", {"al"}) gives the 8 bytes J O I N, NUL, a, l, NUL.
  string bytes(tag, 4);
  bytes += '\0';
  for (const string &part : parts) bytes += part + '\0';
  return bytes;
}

// Builds a string of an exact length, so embedded NULs and unended tails such as "AUTH\0trailing"
// survive; building it from a C string would stop at the first NUL.
string bytes_of(const char *text, size_t length) { return string(text, length); }

class LobbyProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    test_allegro_start();
    ASSERT_TRUE(loopback_open(&pair));
    net_host = pair.client;
    server_peer = pair.to_server;
    war_room_users_clear();
    // calloc zeroes the buffer, so the log starts as an empty string; TearDown frees it.
    war_room_log = static_cast<char *>(calloc(LOBBY_LOG_SIZE, 1));
    war_room_result = WAR_ROOM_RUNNING;
    war_room_dialog = nullptr;
    snprintf(war_room_name, sizeof war_room_name, "Ann");
  }
  // The globals are set back to null before loopback_close, and the user list is emptied as in
  // SetUp.
  void TearDown() override {
    free(war_room_log);
    war_room_log = nullptr;
    war_room_users_clear();
    net_host = nullptr;
    server_peer = nullptr;
    loopback_close(&pair);
  }
  // Hands one crafted packet straight to war_room_handle_event as a receive event from the server
  // on channel 0. No network is involved, so the handling is finished when this returns.
  void deliver(const string &bytes) {
    ENetEvent event{};
    event.type = ENET_EVENT_TYPE_RECEIVE;
    event.peer = pair.to_server;
    event.channelID = 0;
    event.packet = lobby_packet(bytes);
    war_room_handle_event(&event);
  }
  // Waits at the server for the expected number of replies, with a timeout of 1000. When none are
  // expected the timeout is 100, enough to catch a reply that arrives anyway.
  vector<ReceivedPacket> replies(size_t expect) {
    return loopback_server_receive(&pair, expect, expect ? 1000 : 100);
  }
  // Walks the linked list from its head and checks that war_room_user_count agrees, so every test
  // that reads the users also checks the count.
  vector<string> users() {
    vector<string> names;
    for (WarRoomUser *u = war_room_users; u; u = u->next) names.push_back(u->name);
    EXPECT_EQ(static_cast<size_t>(war_room_user_count), names.size()) << "count and list differ";
    return names;
  }
  string log() { return war_room_log; }
  LoopbackPair pair{};
};

TEST_F(LobbyProtocol, AuthIsAnsweredWithTheName) {
  struct Case {
    string packet;
    bool answered;
  } cases[] = {
      {bytes_of("AUTH\0", 5), true},
      {bytes_of("AUTHx", 5), true},
      {bytes_of("AUTH\0trailing", 13), true},
      {bytes_of("AUTH", 4), false},
      {bytes_of("AUT\0\0", 5), false},
      {bytes_of("AUT\0H\0", 6), false},
      {bytes_of("auth\0", 5), false},
  };
  // Any packet of at least 5 bytes starting with exactly "AUTH" is answered, whatever its fifth
  // byte. Four bytes, another tag, or lower case get no reply.
  for (const Case &c : cases) {
    deliver(c.packet);
    vector<ReceivedPacket> got = replies(c.answered ? 1 : 0);
    if (!c.answered) {
      EXPECT_TRUE(got.empty()) << "answered " << c.packet.size() << "-byte packet";
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    // The answer is the tag, a NUL, "Ann" and its NUL: 9 bytes, sent reliably on the server
    // channel.
    EXPECT_EQ(got[0].bytes, bytes_of("AUTH\0Ann\0", 9));
    EXPECT_EQ(got[0].channel, CHANNEL_SERVER);
    EXPECT_TRUE(got[0].reliable);
  }
  EXPECT_EQ(log(), "");
}

TEST_F(LobbyProtocol, AuthAnswerCarriesAFullName) {
  snprintf(war_room_name, sizeof war_room_name, "Abcdefgh");
  deliver(raw("AUTH"));
  vector<ReceivedPacket> got = replies(1);
  ASSERT_EQ(got.size(), 1u);
  // All eight letters are sent: 4 + 1 + 8 + 1 = 14 bytes.
  EXPECT_EQ(got[0].bytes, bytes_of("AUTH\0Abcdefgh\0", 14));
}

TEST_F(LobbyProtocol, AuokAsksForTheList) {
  // As with AUTH, the fifth byte need not be a NUL.
  deliver(bytes_of("AUOKz", 5));
  vector<ReceivedPacket> got = replies(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, bytes_of("LIST\0", 5));
  EXPECT_EQ(got[0].channel, CHANNEL_SERVER);
  EXPECT_TRUE(got[0].reliable);
}

TEST_F(LobbyProtocol, ListShowsTheNamesInReverseAndJoinGoesFirst) {
  deliver(raw("LIST", {"bo", "cy", "dee"}));
  // Each listed name is put at the head, so the list reads back in reverse. JOIN also puts its
  // name at the head and logs it.
  EXPECT_EQ(users(), (vector<string>{"dee", "cy", "bo"}));
  deliver(raw("JOIN", {"al"}));
  EXPECT_EQ(users(), (vector<string>{"al", "dee", "cy", "bo"}));
  EXPECT_EQ(log(), "*** al has entered.\n");
  deliver(raw("LIST", {"zed"}));
  EXPECT_EQ(users(), (vector<string>{"zed"})) << "a new list replaces the old one";
}

TEST_F(LobbyProtocol, ListReadsNamesWithinThePacketOnly) {
  struct Case {
    string packet;
    vector<string> users;
  } cases[] = {
      {bytes_of("LIST\0", 5), {}},
      {bytes_of("LIST\0\0", 6), {""}},
      {bytes_of("LIST\0bo\0\0cy\0", 12), {"cy", "", "bo"}},
      {bytes_of("LIST\0bo\0cy", 10), {"cy", "bo"}},
      {bytes_of("LISTxbo\0", 8), {"bo"}},
      {raw("LIST", {"abcdefghijkl", "x"}), {"x", "abcdefghi"}},
  };
  // Names are read only up to the packet's end. An unended last name "cy" is still listed, an
  // empty part between NULs becomes an empty name, and a name over nine characters keeps its first
  // nine. The byte after the tag is skipped whatever it holds.
  for (const Case &c : cases) {
    deliver(c.packet);
    EXPECT_EQ(users(), c.users) << "packet of " << c.packet.size() << " bytes";
  }
  // A 4-byte LIST has nothing after the tag and is ignored, so the last case's list stays.
  deliver(bytes_of("LIST", 4));
  EXPECT_EQ(users(), (vector<string>{"x", "abcdefghi"})) << "a 4-byte packet changes nothing";
}

TEST_F(LobbyProtocol, JoinListsTheCutNameAndLogsItWhole) {
  deliver(raw("JOIN", {"abcdefghijkl"}));
  deliver(bytes_of("JOIN\0", 5));
  deliver(bytes_of("JOIN\0bo", 7));
  // The list holds the first nine characters and the log the full name. A JOIN with no name lists
  // and logs an empty name, and the unended "bo" is still read.
  EXPECT_EQ(users(), (vector<string>{"bo", "", "abcdefghi"}));
  EXPECT_EQ(log(), "*** abcdefghijkl has entered.\n***  has entered.\n*** bo has entered.\n");
}

// Builds a QUIT through the packet box, with one string field, or with no field when name is null.
string quit_box(const char *name) {
  PacketBox *box = packetbox_new("QUIT");
  if (name) packetbox_add_string(box, name);
  return lobby_box_bytes(box);
}

TEST_F(LobbyProtocol, QuitRemovesTheFirstExactMatchAndAlwaysLogs) {
  struct Case {
    const char *name;  // null: no field
    vector<string> users;
    const char *logged;
  } cases[] = {
      {"nobody", {"al", "bo", "al", "abcdefghi"}, "*** nobody has left.\n"},
      {"AL", {"al", "bo", "al", "abcdefghi"}, "*** AL has left.\n"},
      {"abcdefghijkl", {"al", "bo", "al", "abcdefghi"}, "*** abcdefghijkl has left.\n"},
      {nullptr, {"al", "bo", "al", "abcdefghi"}, "***  has left.\n"},
      {"al", {"bo", "al", "abcdefghi"}, "*** al has left.\n"},
      {"abcdefghi", {"bo", "al"}, "*** abcdefghi has left.\n"},
  };
  // After reversal the list reads al, bo, al, abcdefghi, and the cases run in order on it. A
  // missing name, "AL", the uncut long name and an absent field remove nothing. "al" removes only
  // the first of its two entries, and "abcdefghi" then matches the cut entry. Every case logs the
  // name as sent.
  deliver(raw("LIST", {"abcdefghijkl", "al", "bo", "al"}));
  for (const Case &c : cases) {
    // Clearing the first byte empties the log, so each case checks only its own line.
    war_room_log[0] = '\0';
    deliver(quit_box(c.name));
    EXPECT_EQ(users(), c.users) << (c.name ? c.name : "(none)");
    EXPECT_EQ(log(), c.logged);
  }
}

TEST_F(LobbyProtocol, AQuitThatDoesNotParseDoesNothing) {
  deliver(raw("LIST", {"al"}));
  string bad = quit_box("al");
  // Overwriting byte 4, just after the tag, makes the box fail to parse; neither the list nor the
  // log changes.
  bad[4] = 'x';
  deliver(bad);
  EXPECT_EQ(users(), (vector<string>{"al"}));
  EXPECT_EQ(log(), "");
}

TEST_F(LobbyProtocol, TalkLogsOthersButNotTheOwnEcho) {
  struct Case {
    string packet;
    const char *logged;
  } cases[] = {
      {raw("TALK", {"Ann", "my own line"}), ""},
      {raw("TALK", {"ann", "hi"}), "ann> hi\n"},
      {raw("TALK", {"Anne", "hi"}), "Anne> hi\n"},
      {bytes_of("TALK\0bob", 8), "bob> \n"},
      {bytes_of("TALK\0bob\0hello", 14), "bob> hello\n"},
      {bytes_of("TALK\0", 5), "> \n"},
      {bytes_of("TALK\0Ann", 8), ""},
  };
  // The own name is compared in full and by case: "Ann" is not logged, but "ann" and "Anne" are. A
  // missing text logs as empty, a missing name as "> ", and an unended "Ann" is still treated as
  // the own name.
  for (const Case &c : cases) {
    war_room_log[0] = '\0';
    deliver(c.packet);
    EXPECT_EQ(log(), c.logged) << "packet of " << c.packet.size() << " bytes";
  }
  // TALK is never answered.
  EXPECT_TRUE(replies(0).empty());
}

// With null text, the NOTE has no field.
string note_box(const string *text) {
  PacketBox *box = packetbox_new("NOTE");
  if (text) packetbox_add_string(box, text->c_str());
  return lobby_box_bytes(box);
}

TEST_F(LobbyProtocol, NoteLogsItsTextCutTo399Characters) {
  string plain = "Welcome, Ann.";
  string long_text(500, 'n');
  deliver(note_box(&plain));
  deliver(note_box(nullptr));
  deliver(note_box(&long_text));
  // Each note is logged after "*** " on its own line. A NOTE with no field logs an empty line, and
  // the 500-character text keeps its first 399.
  EXPECT_EQ(log(), "*** Welcome, Ann.\n*** \n*** " + string(399, 'n') + "\n");
  string bad = note_box(&plain);
  // With byte 4 changed the NOTE fails to parse, so the log is as before.
  bad[4] = 1;
  deliver(bad);
  EXPECT_EQ(log(), "*** Welcome, Ann.\n*** \n*** " + string(399, 'n') + "\n");
}

// One game-list record; the log shows it as "name: (first/second)".
struct Game {
  int first, second;
  const char *name;
};

string game_list_box(const vector<Game> &games) {
  PacketBox *box = packetbox_new("GLST");
  for (const Game &g : games) {
    packetbox_add_int(box, g.first, 0);
    packetbox_add_int(box, g.second, 0);
    packetbox_add_string(box, g.name);
  }
  return lobby_box_bytes(box);
}

TEST_F(LobbyProtocol, GameListLogsEachGameOrTheEmptyText) {
  const string empty = "*** Game List:\n Empty.\n\nUse the CREATE command to make one.\n";
  struct Case {
    vector<Game> games;
    string logged;
  } cases[] = {
      {{{1, 4, "Alpha"}, {2, 3, "Beta"}}, "*** Game List:\n Alpha: (1/4)\n Beta: (2/3)\n"},
      {{}, empty},
      {{{0, 4, "Ghost"}, {1, 2, "Late"}}, empty},
      {{{1, 2, "First"}, {0, 3, "Stop"}, {1, 4, "Never"}}, "*** Game List:\n First: (1/2)\n"},
      {{{-1, 2, "Odd"}}, "*** Game List:\n Odd: (-1/2)\n"},
  };
  // The list is logged up to the first record whose first count is 0. A 0 in the first record logs
  // the empty text; a 0 further on ends the list there. Negative counts are printed as they are.
  for (const Case &c : cases) {
    war_room_log[0] = '\0';
    deliver(game_list_box(c.games));
    EXPECT_EQ(log(), c.logged);
  }
  war_room_log[0] = '\0';
  deliver(bytes_of("GLSTx", 5));
  EXPECT_EQ(log(), "") << "a list that does not parse logs nothing";
}

// With null, the REDY carries no number.
string ready_box(const int32_t *n) {
  PacketBox *box = packetbox_new("REDY");
  if (n) packetbox_add_int(box, *n, 0);
  return lobby_box_bytes(box);
}

TEST_F(LobbyProtocol, ReadySetsTheResultFromItsNumber) {
  struct Case {
    bool has_number;
    int32_t n;
    int32_t result;
  } cases[] = {
      {true, 0, 2},       {true, 3, 5},         {true, -1, 1},
      {true, -2, 0},      {false, 0, 2},        {true, -7, -5},
      {true, INT32_MAX, INT32_MAX},             {true, INT32_MIN, INT32_MIN + 2},
  };
  // The result is the number plus 2: 0 gives 2, 3 gives 5, -7 gives -5, and a missing number
  // counts as 0. INT32_MAX is kept as it is. Since REDY 0 gives WAR_ROOM_READY_BASE later, that
  // constant is 2.
  for (const Case &c : cases) {
    war_room_result = WAR_ROOM_RUNNING;
    deliver(ready_box(c.has_number ? &c.n : nullptr));
    EXPECT_EQ(war_room_result, c.result) << "REDY " << c.n;
  }
  war_room_result = WAR_ROOM_RUNNING;
  // Takes the number 3 from the second case and breaks byte 4, so the box fails to parse and the
  // result stays RUNNING.
  string bad = ready_box(&cases[1].n);
  bad[4] = 'R';
  deliver(bad);
  EXPECT_EQ(war_room_result, WAR_ROOM_RUNNING) << "a REDY that does not parse";
  EXPECT_EQ(log(), "");
}

TEST_F(LobbyProtocol, OtherTagsAndEventsChangeNothingButADisconnect) {
  deliver(raw("LIST", {"al"}));
  // Tags not handled here (including a short SLDR) and a connect event change nothing and send
  // nothing. Only a disconnect sets WAR_ROOM_LEAVE.
  const string others[] = {raw("MOVE"), raw("HELP"), raw("CREA", {"x"}), raw("PLAY", {"x"}),
                           raw("WHO "), bytes_of("SLDR\x01\0\0\0\x01", 10)};
  for (const string &packet : others) deliver(packet);
  ENetEvent connect{};
  connect.type = ENET_EVENT_TYPE_CONNECT;
  connect.peer = pair.to_server;
  war_room_handle_event(&connect);
  EXPECT_EQ(users(), (vector<string>{"al"}));
  EXPECT_EQ(log(), "");
  EXPECT_EQ(war_room_result, WAR_ROOM_RUNNING);
  EXPECT_TRUE(replies(0).empty());

  ENetEvent disconnect{};
  disconnect.type = ENET_EVENT_TYPE_DISCONNECT;
  disconnect.peer = pair.to_server;
  war_room_handle_event(&disconnect);
  EXPECT_EQ(war_room_result, WAR_ROOM_LEAVE);
}

TEST_F(LobbyProtocol, ServiceHandlesEverythingThatArrivedEvenAfterReady) {
  string first = "first";
  string second = "second";
  int32_t zero = 0;
  const string packets[] = {note_box(&first), ready_box(&zero), note_box(&second)};
  // These go through the real network from the server side, so war_room_service must receive them.
  // It is called until "second" is logged, at most 100 times.
  for (const string &bytes : packets) {
    ENetPacket *packet = lobby_packet(bytes);
    ASSERT_EQ(enet_peer_send(pair.to_client, 0, packet), 0);
  }
  enet_host_flush(pair.server);
  for (int i = 0; i < 100 && log().find("second") == string::npos; i++) war_room_service();
  EXPECT_EQ(log(), "*** first\n*** second\n");
  // The NOTE after the REDY is still handled, and the result set by REDY 0 remains.
  EXPECT_EQ(war_room_result, WAR_ROOM_READY_BASE);
}

// One service call takes every event waiting, not one a frame.
TEST_F(LobbyProtocol, OneServiceCallHandlesEveryWaitingMessage) {
  // All three are sent and flushed before the single service call, and the pause lets them arrive,
  // so that one call must log all three in order.
  string texts[] = {"one", "two", "three"};
  for (string &text : texts) ASSERT_EQ(enet_peer_send(pair.to_client, 0, lobby_packet(note_box(&text))), 0);
  enet_host_flush(pair.server);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // all three are here
  war_room_service();
  EXPECT_EQ(log(), "*** one\n*** two\n*** three\n");
}

// The bytes that make Allegro's UTF-8 decoder loop for ever: a lead byte
// 0xFF and seven continuation bytes.
const string HOSTILE = string("\xFF") + string(7, '\x8D');
// Each of the eight bytes of HOSTILE becomes one '?' once cleaned.
const string CLEANED = string(8, '?');

// Every listed name and the log hold valid text only.
void expect_valid_state() {
  // Checks each listed name's text while counting, then checks that the count agrees and stays
  // within LOBBY_USER_LIMIT, and that the log is valid text shorter than its buffer.
  size_t counted = 0;
  for (WarRoomUser *u = war_room_users; u; u = u->next) {
    EXPECT_TRUE(text_is_valid(u->name)) << "user " << counted;
    counted++;
  }
  EXPECT_EQ(counted, static_cast<size_t>(war_room_user_count));
  EXPECT_LE(war_room_user_count, LOBBY_USER_LIMIT);
  EXPECT_TRUE(text_is_valid(war_room_log));
  EXPECT_LT(strlen(war_room_log), static_cast<size_t>(LOBBY_LOG_SIZE));
}

TEST_F(LobbyProtocol, BrokenTextIsCleanedBeforeItIsListedOrLogged) {
  const string e_acute = "\xC3\xA9";
  const string note = "note " + HOSTILE;
  const string game = "g" + HOSTILE;
  struct Case {
    string packet;
    vector<string> users;  // after the packet
    string logged;
  } cases[] = {
      {raw("TALK", {"Eve", "hi " + HOSTILE + " there"}), {}, "Eve> hi " + CLEANED + " there\n"},
      {raw("TALK", {"E" + HOSTILE, "ok"}), {}, "E" + CLEANED + "> ok\n"},
      {raw("LIST", {"a" + HOSTILE, "Zo" + string("\xC3\xAB")}), {"Zo\xC3\xAB", "a" + CLEANED}, ""},
      // Nine bytes of ten: the cut splits the last letter, the log keeps it whole.
      {raw("JOIN", {"abcdefgh" + e_acute}), {"abcdefgh?", "Zo\xC3\xAB", "a" + CLEANED},
       "*** abcdefgh" + e_acute + " has entered.\n"},
      {raw("JOIN", {HOSTILE}), {CLEANED, "abcdefgh?", "Zo\xC3\xAB", "a" + CLEANED},
       "*** " + CLEANED + " has entered.\n"},
      // The name that leaves is cleaned the same way, so it still matches.
      {quit_box(("a" + HOSTILE).c_str()), {CLEANED, "abcdefgh?", "Zo\xC3\xAB"},
       "*** a" + CLEANED + " has left.\n"},
      {note_box(&note), {CLEANED, "abcdefgh?", "Zo\xC3\xAB"},
       "*** note " + CLEANED + "\n"},
      {game_list_box({{1, 4, game.c_str()}}), {CLEANED, "abcdefgh?", "Zo\xC3\xAB"},
       "*** Game List:\n g" + CLEANED + ": (1/4)\n"},
  };
  // Cases run in order on one list. Broken bytes in names and log text each become '?', while a
  // valid two-byte letter such as the one ending "Zo" is kept.
  for (const Case &c : cases) {
    war_room_log[0] = '\0';
    deliver(c.packet);
    EXPECT_EQ(users(), c.users) << c.packet.substr(0, 4);
    EXPECT_EQ(log(), c.logged) << c.packet.substr(0, 4);
    expect_valid_state();
  }
}

TEST_F(LobbyProtocol, ALogLineCutInsideALetterStaysValid) {
  // "x> " and 1020 bytes fill the 1023 of a line: the last letter is split.
  string text = string(1019, 'w') + "\xC3\xA9";
  // Of the 1021 bytes of text only 1020 fit after "x> ", leaving the letter's lead byte alone,
  // which is logged as one '?'.
  deliver(raw("TALK", {"x", text}));
  EXPECT_EQ(log(), "x> " + string(1019, 'w') + "?\n");
}

// A bit under 64 KiB of names, texts or fields that are broken text in
// every way; each tag's largest packet leaves valid, bounded state.
string hostile_packet(const char *tag) {
  const size_t size = 65536;
  string tail;
  const string tags_with_box[] = {"QUIT", "NOTE", "GLST", "REDY"};
  bool boxed = false;
  for (const string &t : tags_with_box) boxed = boxed || t == tag;
  // Tags parsed through a packet box (QUIT, NOTE, GLST, REDY) get boxed records. The others get a
  // raw packet of exactly 65536 bytes: HOSTILE names each with its NUL while another fits, then
  // 0xFF bytes to the end.
  if (!boxed) {
    // Raw: short broken names one after the other, and a last one unended.
    string bytes(tag, 4);
    bytes += '\0';
    while (bytes.size() + HOSTILE.size() + 1 < size) bytes += HOSTILE + '\0';
    while (bytes.size() < size) bytes += '\xFF';
    return bytes;
  }
  // Records of two integers and a broken text, as a game list holds them.
  PacketBox *box = packetbox_new(tag);
  string text = "g" + HOSTILE + string(500, '\x8D');
  // Records are added only while the box length plus this estimate stays within 65536 bytes.
  const size_t record = 2 * 5 + 3 + text.size() + 1;
  for (int i = 1; static_cast<size_t>(box->length) + record <= size; i++) {
    packetbox_add_int(box, i, 0);
    packetbox_add_int(box, i, 0);
    packetbox_add_string(box, text.c_str());
  }
  return lobby_box_bytes(box);
}

TEST_F(LobbyProtocol, TheLargestPacketOfEachTagLeavesValidBoundedState) {
  const char *tags[] = {"AUTH", "AUOK", "LIST", "JOIN", "QUIT", "TALK", "NOTE", "GLST", "REDY"};
  for (const char *tag : tags) {
    war_room_result = WAR_ROOM_RUNNING;
    // Before each tag the list is reset to two names and the log is emptied, so QUIT and JOIN have
    // entries to act on.
    deliver(raw("LIST", {"al", "bo"}));
    war_room_log[0] = '\0';
    string packet = hostile_packet(tag);
    // The packet must be at most WAR_ROOM_MAX_PACKET_SIZE and within 1024 bytes of it, so every
    // tag is tried near the largest size.
    ASSERT_LE(packet.size(), static_cast<size_t>(WAR_ROOM_MAX_PACKET_SIZE)) << tag;
    ASSERT_GT(packet.size(), static_cast<size_t>(WAR_ROOM_MAX_PACKET_SIZE) - 1024) << tag;
    deliver(packet);
    SCOPED_TRACE(tag);
    expect_valid_state();
  }
  // Drains the replies the AUTH and AUOK packets caused.
  replies(0);
}

// The War Room lists at most 4096 users.
TEST_F(LobbyProtocol, TheUserListStopsAtItsLimitButJoinStillLogs) {
  string list("LIST\0", 5);
  // LOBBY_USER_LIMIT + 100 names are sent. Names go to the head until the limit, so the head is
  // the last one kept, u4095, and the 100 after it are dropped.
  for (int i = 0; i < LOBBY_USER_LIMIT + 100; i++) list += "u" + std::to_string(i) + '\0';
  deliver(list);
  ASSERT_EQ(war_room_user_count, 4096);
  EXPECT_EQ(string(war_room_users->name), "u" + std::to_string(LOBBY_USER_LIMIT - 1))
      << "the first names are kept";
  // With the list full, JOIN lists nobody but still logs.
  deliver(raw("JOIN", {"late"}));
  EXPECT_EQ(war_room_user_count, LOBBY_USER_LIMIT);
  EXPECT_EQ(log(), "*** late has entered.\n");
  // Removing u0 frees a place, so the second JOIN puts "late" at the head.
  deliver(quit_box("u0"));
  deliver(raw("JOIN", {"late"}));
  EXPECT_EQ(war_room_user_count, LOBBY_USER_LIMIT);
  EXPECT_STREQ(war_room_users->name, "late") << "room again once a user has left";
  EXPECT_EQ(users().size(), static_cast<size_t>(LOBBY_USER_LIMIT));
}

// Whatever arrives, the handlers keep to the packet's bytes (the sanitizer
// build checks each read) and the list and log stay consistent.
TEST_F(LobbyProtocol, SurvivesArbitraryPacketsWithKnownTags) {
  const char *tags[] = {"AUTH", "AUOK", "LIST", "JOIN", "QUIT", "TALK", "NOTE", "GLST", "REDY"};
  // A fixed seed sends the same 3000 packets on every run.
  std::mt19937 random(1234);
  const unsigned char common[] = {0, 1, 2, 0xFF, 'a', ' '};
  for (int round = 0; round < 3000; round++) {
    // Each packet is one of the nine tags followed by 0 to 47 bytes. About half come from the
    // short common list and the rest are any byte.
    string packet(tags[random() % 9], 4);
    size_t tail = random() % 48;
    for (size_t i = 0; i < tail; i++) {
      packet += static_cast<char>(random() % 2 ? common[random() % sizeof common] : random() % 256);
    }
    deliver(packet);
    size_t counted = 0;
    for (WarRoomUser *u = war_room_users; u; u = u->next) {
      ASSERT_LE(strlen(u->name), static_cast<size_t>(LOBBY_USER_NAME_LENGTH));
      counted++;
    }
    ASSERT_EQ(counted, static_cast<size_t>(war_room_user_count));
    ASSERT_LT(strlen(war_room_log), static_cast<size_t>(LOBBY_LOG_SIZE));
    // Replies from AUTH and AUOK packets are drained every 500 rounds.
    if (round % 500 == 0) replies(0);
  }
}

}  // namespace
