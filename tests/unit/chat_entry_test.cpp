/*
 * Drives chat_entry and send_talk with scripted keys and a loopback network, then checks three
 * things: what the entry draws, the TALK message it sends, and what reaches the message ticker.
 * Each test sets net_mode, queues keys ending with Enter, and calls chat_entry with the lord
 * number and the first key. test_net_collect reads back what was sent. The fixture shares global
 * state: before each test, lord_count and local_lord are both 3 and a new ticker is created;
 * afterwards all of it is torn down and reset.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/chat_entry.h"
#include "net/message_ticker.h"
#include "net_loopback.h"
#include "shell/game_state.h"
#include "shell/screen_updater.h"
#include "test_support.h"

class ChatEntryTest : public ::testing::Test {
 protected:
  // test_net_open must succeed, because every test reads its sent messages back from that
  // connection. Lord 3 of 3 is the local lord, which the client tests pass to chat_entry.
  void SetUp() override {
    test_allegro_start();
    test_keys_clear();
    ASSERT_TRUE(test_net_open());
    lord_count = 3;
    local_lord = 3;
    message_ticker_create();
  }
  // The read hook is cleared before the ticker is destroyed, so no hook left by a test runs
  // afterwards. The two final checks fail a test whose key queue was starved or still holds keys.
  void TearDown() override {
    test_keys_on_read(nullptr);
    message_ticker_destroy();
    test_net_close();
    net_mode = NET_MODE_LOCAL;
    lord_count = 0;
    EXPECT_EQ(test_keys_starved(), 0);
    EXPECT_EQ(test_keys_pending(), 0);
  }
  // Each key is pushed as its scancode with its character code: 13 for Enter, 8 for Backspace.
  static void enter() { test_keys_push_char(KEY_ENTER, 13); }
  static void backspace() { test_keys_push_char(KEY_BACKSPACE, 8); }
};

TEST_F(ChatEntryTest, EntryStartsWithTheCapitalOverTheLastPicture) {
  net_mode = NET_MODE_CLIENT;
  // The picture the orders screen left: colour 2 everywhere.
  BITMAP *frame = screen_updater_begin(screen_updater);
  // The whole frame is filled with colour 2 before the entry runs, so a pixel still at 2
  // afterwards was left untouched by the prompt.
  clear_to_color(frame, 2);
  BITMAP *seen = create_bitmap(320, 200);
  bool captured = false;
  // Only the first key read is captured, which shows the screen as the entry first waits for
  // input, before Enter is taken.
  test_keys_on_read([&] {
    if (captured) return;
    blit(screen_updater->target, seen, 0, 0, 0, 0, 320, 200);
    captured = true;
  });
  enter();
  chat_entry(3, 'q');
  ASSERT_TRUE(captured);
  // Pixels at (100,100) and (0,159) keep colour 2: the rows above row 160 are not redrawn.
  EXPECT_EQ(test_pixel(seen, 100, 100), 2);
  EXPECT_EQ(test_pixel(seen, 0, 159), 2);
  EXPECT_EQ(test_read_text(seen, 0, 160, 17, 15), "SEND NET MESSAGE:");
  EXPECT_EQ(test_pixel(seen, 200, 165), 0);  // the rest of the lower rows cleared
  // The first key, 'q', is already shown capitalised at x 8 on row 168, under the prompt.
  EXPECT_EQ(test_read_text(seen, 8, 168, 1, 7), "Q");
  destroy_bitmap(seen);
  // Enter followed at once, so the single message holds only the capitalised first key.
  std::vector<TestNetMessage> sent = test_net_collect(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].strings, std::vector<std::string>{"Q"});
}

TEST_F(ChatEntryTest, CapitalTypedLetterStaysAsItIs) {
  net_mode = NET_MODE_CLIENT;
  enter();
  chat_entry(3, 'Q' | (KEY_Q << 8));  // higher bits are ignored
  ASSERT_NE(message_ticker->newest, nullptr);
  EXPECT_STREQ(message_ticker->newest->text, "Q");
}

TEST_F(ChatEntryTest, SmallLettersAtBothEndsBecomeCapitals) {
  net_mode = NET_MODE_CLIENT;
  const struct {
    int key;
    const char *text;
  } cases[] = {{'a', "A"}, {'z', "Z"}, {'m', "M"}};
  // 'a', 'z' and 'm' cover both ends of the lowercase range and one letter inside it. Each pass
  // sends a new line, and the newest ticker entry holds it.
  for (const auto &c : cases) {
    enter();
    chat_entry(3, c.key);
    ASSERT_NE(message_ticker->newest, nullptr);
    EXPECT_STREQ(message_ticker->newest->text, c.text) << static_cast<char>(c.key);
  }
}

TEST_F(ChatEntryTest, EmptiedEntrySendsNothing) {
  net_mode = NET_MODE_HOST;
  // Backspace removes the first key 'x', so the entry is empty at Enter: nothing reaches the
  // ticker and nothing is sent.
  backspace();
  enter();
  chat_entry(1, 'x');
  EXPECT_EQ(message_ticker->newest, nullptr);
  EXPECT_TRUE(test_net_collect().empty());
}

TEST_F(ChatEntryTest, HostSendsItsLineAsLordOneToAll) {
  net_mode = NET_MODE_HOST;
  test_keys_push_text("i");
  enter();
  chat_entry(1, 'h');
  std::vector<TestNetMessage> sent = test_net_collect(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tag, "TALK");
  EXPECT_EQ(sent[0].channel, CHANNEL_GAME);
  // The host puts its lord number as an int before the text; the joined lord's message in the next
  // test has no int. The 5 bytes between the lengths 16 and 11 are that int.
  EXPECT_EQ(sent[0].ints, std::vector<int32_t>{1});
  EXPECT_EQ(sent[0].strings, std::vector<std::string>{"HI"});
  EXPECT_EQ(sent[0].length, 16);
  ASSERT_NE(message_ticker->newest, nullptr);
  EXPECT_EQ(message_ticker->newest->lord, 1);
  // The strip is read in colour 5 for lord 1 here, and in colour 7 for lord 3 in the next test.
  EXPECT_EQ(test_read_text(message_ticker->strip, 8, 0, 2, 5), "HI");
}

TEST_F(ChatEntryTest, JoinedLordSendsTheTextAloneToTheHost) {
  net_mode = NET_MODE_CLIENT;
  test_keys_push_text("i");
  enter();
  chat_entry(3, 'h');
  std::vector<TestNetMessage> sent = test_net_collect(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tag, "TALK");
  EXPECT_EQ(sent[0].channel, CHANNEL_GAME);
  EXPECT_TRUE(sent[0].ints.empty());
  EXPECT_EQ(sent[0].strings, std::vector<std::string>{"HI"});
  EXPECT_EQ(sent[0].length, 11);
  EXPECT_EQ(test_read_text(message_ticker->strip, 8, 0, 2, 7), "HI");
}

TEST_F(ChatEntryTest, AtMostThirtyEightCharactersAreTyped) {
  net_mode = NET_MODE_CLIENT;
  // The first key 'a' takes one of the 38 places, so only 37 of these 'b's are kept: 'A' and then
  // 37 'B's.
  test_keys_push_text(std::string(38, 'b').c_str());  // the 39th character is ignored
  enter();
  chat_entry(3, 'a');
  std::vector<TestNetMessage> sent = test_net_collect(1);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].strings.size(), 1u);
  EXPECT_EQ(sent[0].strings[0], "A" + std::string(37, 'B'));
}

TEST_F(ChatEntryTest, NetworkKeepsBeingServicedWhileTyping) {
  net_mode = NET_MODE_CLIENT;
  // A WTCH message waits on the game channel before the entry starts. watching is cleared, so only
  // handling that message can set it.
  test_net_send(CHANNEL_GAME, test_box("WTCH", {}));
  watching = FLAG_CLEAR;
  // Each pass of the prompt pumps; give it passes before the Enter.
  int reads = 0;
  test_keys_on_read([&] { reads++; });
  // Each pass queues a typed 'x', a Backspace and Enter, so the entry reads several keys per call.
  // The loop stops once watching is set, after at most 30 passes.
  for (int i = 0; i < 30 && !watching; i++) {
    test_keys_push_text("x");
    backspace();
    enter();
    chat_entry(3, 'x');
  }
  EXPECT_EQ(watching, FLAG_SET);  // handled inside the entry
  watching = FLAG_CLEAR;
  EXPECT_GT(reads, 0);
}

TEST_F(ChatEntryTest, SendTalkAnnouncesAndShows) {
  net_mode = NET_MODE_HOST;
  send_talk(3, "HELLO");
  std::vector<TestNetMessage> sent = test_net_collect(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ints, std::vector<int32_t>{3});
  EXPECT_EQ(sent[0].strings, std::vector<std::string>{"HELLO"});
  // "HELLO" has three letters more than "HI", so with the lord int this message is 16 + 3 = 19
  // bytes.
  EXPECT_EQ(sent[0].length, 19);
  EXPECT_EQ(message_ticker->newest->lord, 3);
  // Without a connection the line still reaches the strip.
  test_net_close();
  send_talk(2, "SOLO");
  EXPECT_STREQ(message_ticker->newest->text, "SOLO");
}
