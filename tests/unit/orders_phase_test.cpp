/*
 * Runs orders_phase, which takes every lord through the orders screen for one turn, under local,
 * host and joined-machine modes. Keys are queued or CTRL is held from a thread, and for network
 * modes connect opens a loopback pair first. Afterwards received parses what the far end got into
 * Seen records, and tags renders them as tag@channel for a single comparison. The tests expect
 * orders_phase to give -1 when a lord quits and 0 otherwise.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lobby_loopback.h"
#include "orders_fixture.h"
#include "shell/packetbox.h"
#include "world/orders_phase.h"

// One message as the far end of the connection received it.
struct Seen {
  int channel;
  std::string tag;
  // Only int fields, in packet order; fields of other types are dropped.
  std::vector<int> ints;
};

class OrdersPhaseTest : public OrdersFixture {
 protected:
  void SetUp() override {
    OrdersFixture::SetUp();
    net_host = nullptr;
    server_peer = nullptr;
  }
  void TearDown() override {
    server_peer = nullptr;
    // Closed only when connect opened it, and before the fixture's own teardown.
    if (pair.client) loopback_close(&pair);
    OrdersFixture::TearDown();
  }

  void connect() {
    ASSERT_TRUE(loopback_open(&pair));
    server_peer = pair.to_server;
  }

  // What the far end got, until `expect` messages came or a short while passed.
  std::vector<Seen> received(size_t expect) {
    std::vector<Seen> out;
    // Waits at most 500 ms; an unparsable packet fails the test and is skipped.
    for (const ReceivedPacket &p : loopback_server_receive(&pair, expect, 500)) {
      PacketBox *box = packetbox_parse(reinterpret_cast<const uint8_t *>(p.bytes.data()),
                                       static_cast<int>(p.bytes.size()));
      EXPECT_NE(box, nullptr);
      if (!box) continue;
      Seen s{p.channel, box->tag, {}};
      for (PacketField *f = box->fields; f; f = f->next) {
        if (f->type == PACKET_FIELD_INT) s.ints.push_back(*static_cast<int32_t *>(f->value));
      }
      out.push_back(s);
      packetbox_free(box);
    }
    return out;
  }

  static std::vector<std::string> tags(const std::vector<Seen> &seen) {
    std::vector<std::string> out;
    // DONE on channel 1 becomes "DONE@1".
    for (const Seen &s : seen) out.push_back(s.tag + "@" + std::to_string(s.channel));
    return out;
  }

  LoopbackPair pair{};
};

using Tags = std::vector<std::string>;

// Lord 1 is out and skipped; lord 2, BOB, holds nothing and its screen eats the "x"; lord 3 owns
// the castle and quits. Only the found-out lord gets quit set.
TEST_F(OrdersPhaseTest, LocalLordsTakeTurnsAndAQuitEndsThePhase) {
  add_castle(9, 9, 3, 30);
  lords[1].quit = FLAG_SET;  // out in an earlier turn: no screen
  // Lord 2 holds nothing: its "DID NOT SURVIVE!" waits for one key.
  test_keys_push_text("x");
  push_quit_yes();  // lord 3 quits
  std::vector<std::string> tops;
  test_keys_on_read([&] { tops.push_back(test_read_text(screen_updater->target, 8, 0, 3, 6)); });
  EXPECT_EQ(orders_phase(), -1);
  ASSERT_FALSE(tops.empty());
  EXPECT_EQ(tops[0], "BOB");
  EXPECT_EQ(lords[2].quit, FLAG_SET);
  EXPECT_EQ(lords[3].quit, FLAG_CLEAR);
}

// Lord 1 quits first, so lord 2's screen never opens and no key is queued for it.
TEST_F(OrdersPhaseTest, AQuittingLordLeavesTheLaterLordsWithoutAScreen) {
  add_castle(9, 9, 1, 30);
  push_quit_yes();
  // Lord 2 holds nothing and would be found out, but gets no screen this turn.
  EXPECT_EQ(orders_phase(), -1);
  EXPECT_EQ(lords[2].quit, FLAG_CLEAR);
}

// Each lord owns a castle; the second CTRL comes at 200 ms, so a shorter phase would mean one CTRL
// ended both screens.
TEST_F(OrdersPhaseTest, CtrlHandsTheKeyboardToTheNextLord) {
  lord_count = 2;
  add_castle(2, 2, 1, 30);
  add_castle(16, 16, 2, 30);
  std::thread first = hold_ctrl_later(KEY_LCONTROL, 60, 30);
  std::thread second = hold_ctrl_later(KEY_RCONTROL, 200, 30);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(orders_phase(), 0);
  auto took = std::chrono::steady_clock::now() - start;
  first.join();
  second.join();
  // Each lord's screen needed its own CTRL.
  EXPECT_GE(took, std::chrono::milliseconds(200));
}

// The host's lord 1 owns nothing, since the army is lord 2's. Channel 2 gets SLDR, ARST and ARMY,
// channel 1 MOVE and then DONE with the ints {1}.
TEST_F(OrdersPhaseTest, HostSendsTheTurnStartThenItsOwnDone) {
  connect();
  net_mode = NET_MODE_HOST;
  lord_count = 2;
  add_castle(16, 16, 2, 30);
  add_army(5, 5, 2, 10, true);
  // The host's lord 1 holds nothing: found out, but still counted once.
  test_keys_push_text("x");
  EXPECT_EQ(orders_phase(), 0);
  std::vector<Seen> seen = received(5);
  EXPECT_EQ(tags(seen), (Tags{"SLDR@2", "ARST@2", "ARMY@2", "MOVE@1", "DONE@1"}));
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[4].ints, std::vector<int>{1});
  EXPECT_EQ(lords[1].quit, FLAG_SET);
  EXPECT_EQ(lords[1].done, FLAG_SET);
  EXPECT_EQ(lords_pending, 1);
}

// Without armies no ARST or ARMY goes out, SLDR goes for lords 2 and 3 though 3 is out, and the
// quitting host lord sends no DONE. Three of four arrive, so received waits its full time.
TEST_F(OrdersPhaseTest, HostWithoutArmiesAndAQuittingLordSendsNoDone) {
  connect();
  net_mode = NET_MODE_HOST;
  lord_count = 3;
  lords[3].quit = FLAG_SET;
  add_castle(2, 2, 1, 30);
  push_quit_yes();
  EXPECT_EQ(orders_phase(), -1);
  EXPECT_EQ(tags(received(4)), (Tags{"SLDR@2", "SLDR@3", "MOVE@1"}));
  EXPECT_EQ(lords_pending, 2);
  EXPECT_EQ(lords[1].done, FLAG_CLEAR);
}

// The host's lord is out, yet DONE still follows MOVE.
TEST_F(OrdersPhaseTest, HostWhoseLordIsOutIsNotAwaited) {
  connect();
  net_mode = NET_MODE_HOST;
  lord_count = 3;
  lords[1].quit = FLAG_SET;
  add_castle(2, 2, 2, 30);
  EXPECT_EQ(orders_phase(), 0);
  EXPECT_EQ(tags(received(4)), (Tags{"SLDR@2", "SLDR@3", "MOVE@1", "DONE@1"}));
  EXPECT_EQ(lords_pending, 2);
}

// ESC held before MOVE arrives ends the phase with nothing sent.
TEST_F(OrdersPhaseTest, JoinedMachineLeavesOnEscBeforeMove) {
  connect();
  net_mode = NET_MODE_CLIENT;
  local_lord = 2;
  add_castle(2, 2, 2, 30);
  key[KEY_ESC] = 1;
  EXPECT_EQ(orders_phase(), -1);
  EXPECT_TRUE(received(1).empty());
}

// Trace: the cursor reaches (4, 6); Space sizes, Up gives 10 and Right 11; Space positions, Down
// moves the destination to (4, 7), Space sends. The ints are source x, y, destination x, y and
// troops.
TEST_F(OrdersPhaseTest, JoinedMachineSendsItsOrdersAndDoneEvenWhenItQuits) {
  connect();
  net_mode = NET_MODE_CLIENT;
  local_lord = 2;
  add_castle(4, 6, 2, 30);
  move_received = FLAG_SET;
  key[KEY_ESC] = 1;  // held once "MOVE" is in: ignored
  // The cursor starts on (9, 9): five left and three up reach the castle.
  for (int i = 0; i < 5; i++) test_keys_push_scancode(KEY_LEFT);
  for (int i = 0; i < 3; i++) test_keys_push_scancode(KEY_UP);
  test_keys_push_scancode(KEY_SPACE);
  test_keys_push_scancode(KEY_UP);
  test_keys_push_scancode(KEY_RIGHT);
  test_keys_push_scancode(KEY_SPACE);
  test_keys_push_scancode(KEY_DOWN);
  test_keys_push_scancode(KEY_SPACE);
  push_quit_yes();
  EXPECT_EQ(orders_phase(), -1);
  std::vector<Seen> seen = received(2);
  EXPECT_EQ(tags(seen), (Tags{"ASGN@1", "DONE@1"}));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].ints, (std::vector<int>{4, 6, 4, 7, 11}));
  EXPECT_TRUE(seen[1].ints.empty());
  EXPECT_EQ(move_received, FLAG_CLEAR);
  EXPECT_EQ(lords[2].done, FLAG_SET);
  ASSERT_NE(current_map->armies, nullptr);
  EXPECT_EQ(current_map->armies->troops, 11);
}

// First the lord is out, then the watch has begun; each call sends DONE without reading a key.
TEST_F(OrdersPhaseTest, JoinedMachineIsDoneAtOnceWhenOutOrWhenTheWatchBegins) {
  connect();
  net_mode = NET_MODE_CLIENT;
  local_lord = 3;
  add_castle(2, 2, 3, 30);
  lords[3].quit = FLAG_SET;
  move_received = FLAG_SET;
  EXPECT_EQ(orders_phase(), 0);
  lords[3].quit = FLAG_CLEAR;
  move_received = FLAG_SET;
  watching = FLAG_SET;
  EXPECT_EQ(orders_phase(), 0);
  EXPECT_EQ(tags(received(2)), (Tags{"DONE@1", "DONE@1"}));
}

// Space, Up (10), Space, Space sends ten to the source cell itself; in local and host modes
// nothing goes on the wire.
TEST_F(OrdersPhaseTest, OnlyAJoinedMachinesOrdersAreSent) {
  connect();
  add_castle(9, 9, 1, 30);
  const int modes[] = {NET_MODE_LOCAL, NET_MODE_HOST};
  for (int mode : modes) {
    net_mode = mode;
    OrdersScreen s;
    orders_screen_init(&s, 1);
    press(&s, KEY_SPACE);
    press(&s, KEY_UP);
    press(&s, KEY_SPACE, 2);
    EXPECT_EQ(s.order_state, ORDERS_SENT);
  }
  EXPECT_TRUE(received(1).empty());
}

// A joined machine's screen at its lord's cap sends no "ASGN" the host would refuse.
TEST_F(OrdersPhaseTest, AJoinedMachineSendsAHundredOrdersATurnAtMost) {
  connect();
  net_mode = NET_MODE_CLIENT;
  add_castle(9, 9, 2, 500);
  OrdersScreen s;
  orders_screen_init(&s, 2);
  for (int i = 0; i < 101; i++) {
    press(&s, KEY_SPACE);
    press(&s, KEY_RIGHT);
    press(&s, KEY_SPACE, 3);
  }
  std::vector<Seen> seen = received(101);
  EXPECT_EQ(seen.size(), 100u);
  for (const Seen &m : seen) EXPECT_EQ(m.tag, "ASGN");
  EXPECT_EQ(army_count(), 100);
}
