// The senders of the in-game messages, seen from the other end of a real
// ENet connection on the loopback: tags, channels, fields and wire sizes,
// the castle and army sync, and every message of a host's turn in order.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "net/net_send.h"
#include "scripted_rand.h"
#include "shell/game_state.h"
#include "shell/packetbox.h"
#include "test_support.h"
#include "test_world.h"
#include "world/resolve.h"

namespace {

// One packet as the relay got it: the ENet channel, its byte length, the parsed tag, and only its
// integer fields in the order they were packed. Any other field types are dropped.
struct Received {
  int channel;
  int length;
  std::string tag;
  std::vector<int> ints;
};

// Runs a real loopback ENet link, with a relay host and a client connected to it. SetUp points the
// game's globals `server_peer` and `net_host` at the client's side, so every sender under test
// writes to a socket that the relay reads back.
class NetSendTest : public testing::Test {
 protected:
  ENetHost *relay = nullptr;   // stands in for the lobby server
  ENetHost *client = nullptr;  // this machine's connection
  ENetPeer *peer = nullptr;

  void SetUp() override {
    test_allegro_start();
    test_keys_clear();
    ASSERT_EQ(enet_initialize(), 0);
    ENetAddress address{};
    enet_address_set_host(&address, "127.0.0.1");
    address.port = 0;
    relay = enet_host_create(&address, 4, NET_CHANNEL_COUNT, 0, 0);
    ASSERT_NE(relay, nullptr);
    ENetAddress bound{};
    ASSERT_EQ(enet_socket_get_address(relay->socket, &bound), 0);
    address.port = bound.port;
    client = enet_host_create(nullptr, 1, NET_CHANNEL_COUNT, 5, 5);
    ASSERT_NE(client, nullptr);
    peer = enet_host_connect(client, &address, NET_CHANNEL_COUNT, 0);
    ASSERT_NE(peer, nullptr);
    bool relay_connected = false, client_connected = false;
    // Both hosts are serviced in one loop because the handshake needs replies from each side. The
    // loop runs at most 300 rounds of up to 5 ms per host before the assertion fails.
    for (int i = 0; i < 300 && !(relay_connected && client_connected); i++) {
      ENetEvent event;
      if (enet_host_service(client, &event, 5) > 0 && event.type == ENET_EVENT_TYPE_CONNECT)
        client_connected = true;
      if (enet_host_service(relay, &event, 5) > 0 && event.type == ENET_EVENT_TYPE_CONNECT)
        relay_connected = true;
    }
    ASSERT_TRUE(relay_connected && client_connected);
    // Makes this machine the host with lord 1 of 3. `lords` is global, so its quit and done flags
    // are reset for every test.
    server_peer = peer;
    net_host = client;
    net_mode = NET_MODE_HOST;
    lord_count = 3;
    local_lord = 1;
    for (Lord &l : lords) {
      l.quit = 0;
      l.done = 0;
    }
    current_map = map_create(LEVEL_NO_TERRAIN);
  }

  void TearDown() override {
    // Stops any scripted random sequence so that it cannot carry over into the next test.
    scripted_rand::stop();
    map_destroy(current_map);
    current_map = nullptr;
    server_peer = nullptr;
    net_host = nullptr;
    net_mode = NET_MODE_LOCAL;
    lord_count = 0;
    if (client) enet_host_destroy(client);
    if (relay) enet_host_destroy(relay);
    enet_deinitialize();
  }

  // Everything the relay receives until the line has been quiet for a while.
  std::vector<Received> drain() {
    std::vector<Received> got;
    // Flushes first so queued packets leave. The zero-timeout service of the client below keeps
    // its acknowledgements and resends going while the relay waits.
    enet_host_flush(client);
    int quiet = 0;
    // Stops after 20 polls in a row with no receive event. Each poll waits up to 5 ms, so about
    // 100 ms of silence ends the drain. Connect or other events also count as quiet.
    while (quiet < 20) {
      ENetEvent event;
      enet_host_service(client, &event, 0);
      if (enet_host_service(relay, &event, 5) <= 0 || event.type != ENET_EVENT_TYPE_RECEIVE) {
        quiet++;
        continue;
      }
      quiet = 0;
      Received r;
      r.channel = event.channelID;
      r.length = static_cast<int>(event.packet->dataLength);
      PacketBox *box = packetbox_parse(event.packet->data, r.length);
      enet_packet_destroy(event.packet);
      // A packet that fails to parse is recorded as a test failure and left out of the result, so
      // the size checks then fail too.
      if (!box) {
        ADD_FAILURE() << "a packet that does not parse";
        continue;
      }
      r.tag = box->tag;
      for (PacketField *f = box->fields; f; f = f->next)
        if (f->type == PACKET_FIELD_INT) r.ints.push_back(*static_cast<int32_t *>(f->value));
      packetbox_free(box);
      got.push_back(r);
    }
    return got;
  }

  static std::vector<Received> on_channel(const std::vector<Received> &all, int channel) {
    std::vector<Received> v;
    for (const Received &r : all)
      if (r.channel == channel) v.push_back(r);
    return v;
  }

  static std::string tags(const std::vector<Received> &all) {
    std::string s;
    // Joins the tags with commas, e.g. "MOVE,DONE", so that a whole sequence is compared in one
    // check.
    for (const Received &r : all) s += (s.empty() ? "" : ",") + r.tag;
    return s;
  }

  Castle *put_castle(int x, int y, int owner, int troops, int levy) {
    return test_put_castle(current_map, x, y, owner, troops, levy);
  }

  // Passes `stationed` before the destination, which is the order `test_put_army` takes.
  Army *put_army(int x, int y, int owner, int troops, int dest_x, int dest_y, int stationed) {
    return test_put_army(current_map, x, y, owner, troops, stationed, dest_x, dest_y);
  }
};

// The wire sizes show a 5-byte empty message and 5 bytes per integer. DONE with one integer is 5 +
// 5 = 10 bytes. ARMY with seven integers is 5 + 7·5 = 40 bytes.
TEST_F(NetSendTest, OneMessageSenders) {
  Army army{};
  army.id = 77;
  army.x = 4;
  army.y = 5;
  army.owner = 2;
  army.troops = 31;
  // The lambdas capture nothing, so they convert to the plain function pointer `send`.
  struct {
    void (*send)(Army *);
    const char *tag;
    int length;
    std::vector<int> ints;
  } cases[] = {
      {[](Army *) { send_move(); }, "MOVE", 5, {}},
      {[](Army *) { send_done(); }, "DONE", 5, {}},
      {[](Army *) { send_done_for(1); }, "DONE", 10, {1}},
      {[](Army *) { send_quit(3); }, "QUIT", 10, {3}},
      {[](Army *) { send_pong(2); }, "PONG", 10, {2}},
      {[](Army *) { send_watch(); }, "WTCH", 5, {}},
      {[](Army *a) { send_army(a); }, "ARMY", 40, {77, 4, 5, 2, 0, 0, 0}},
      {[](Army *a) { send_fight(a, 0, 12); }, "FITE", 35, {4, 5, 2, 31, 0, 12}},
      {[](Army *) { send_fight_over(9); }, "FITO", 10, {9}},
      {[](Army *a) { send_army_removed(a); }, "ADED", 10, {77}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.tag);
    c.send(&army);
    std::vector<Received> got = drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].tag, c.tag);
    EXPECT_EQ(got[0].channel, CHANNEL_GAME);
    EXPECT_EQ(got[0].length, c.length);
    EXPECT_EQ(got[0].ints, c.ints);
  }
}

// MOVE sets `watching` to 0 and clears the done flags. It then counts the lords not quit: 3 lords
// minus quit lord 3 gives `lords_pending` 2. DONE then marks only `local_lord`, here 2, with -1.
TEST_F(NetSendTest, MoveOpensTheTurnAndDoneMarksTheLocalLord) {
  lords[1].done = -1;
  lords[2].done = -1;
  lords[3].quit = -1;
  watching = -1;
  send_move();
  EXPECT_EQ(watching, 0);
  EXPECT_EQ(lords[1].done, 0);
  EXPECT_EQ(lords[2].done, 0);
  EXPECT_EQ(lords_pending, 2);
  local_lord = 2;
  send_done();
  EXPECT_EQ(lords[2].done, -1);
  EXPECT_EQ(tags(drain()), "MOVE,DONE");
}

// With `server_peer` null every sender stays silent, but `send_move` still counts the pending
// lords: 3 minus quit lord 2 is 2.
TEST_F(NetSendTest, WithoutAConnectionNothingGoesOut) {
  server_peer = nullptr;
  Army army{};
  send_watch();
  send_army(&army);
  send_castles(nullptr);
  send_armies();
  lords[2].quit = -1;
  send_move();  // the turn's bookkeeping is kept all the same
  EXPECT_EQ(lords_pending, 2);
  server_peer = peer;
  EXPECT_TRUE(drain().empty());
}

// Each joined lord other than the local lord 1 gets one SLDR on its own channel. Records run
// newest castle first as owner, x, y, troops, levy, and the list ends with 99. Troops and levy are
// zeroed unless the castle is the receiver's. Three records give 5 + 5·(3·5 + 1) = 85 bytes.
TEST_F(NetSendTest, CastlesGoToEachJoinedLordWithOnlyItsOwnStrength) {
  put_castle(1, 1, 0, 20, 5);   // neutral: 0 and 0 for everybody
  put_castle(2, 2, 3, 40, 9);
  put_castle(3, 3, 2, 50, 10);  // head of the list
  send_castles(nullptr);
  std::vector<Received> got = drain();
  std::vector<Received> two = on_channel(got, 2), three = on_channel(got, 3);
  ASSERT_EQ(two.size(), 1u);
  ASSERT_EQ(three.size(), 1u);
  EXPECT_EQ(on_channel(got, 1).size(), 0u);
  EXPECT_EQ(two[0].tag, "SLDR");
  EXPECT_EQ(two[0].length, 10 + 25 * 3);
  EXPECT_EQ(two[0].ints, (std::vector<int>{2, 3, 3, 50, 10, 3, 2, 2, 0, 0, 0, 1, 1, 0, 0, 99}));
  EXPECT_EQ(three[0].ints, (std::vector<int>{2, 3, 3, 0, 0, 3, 2, 2, 40, 9, 0, 1, 1, 0, 0, 99}));
  // One captured castle alone.
  send_castles(current_map->castles->next);
  got = drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(on_channel(got, 3)[0].ints, (std::vector<int>{3, 2, 2, 40, 9, 99}));
  EXPECT_EQ(on_channel(got, 2)[0].length, 35);
  // No castles at all: the end mark alone.
  castle_list_free(&current_map->castles);
  send_castles(nullptr);
  got = drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ints, std::vector<int>{99});
  // A game of one lord has nobody to tell.
  lord_count = 1;
  send_castles(nullptr);
  EXPECT_TRUE(drain().empty());
}

// Cells are indexed `[y][x]`, so `cells[3][6]` is (6, 3). A lord sees its own armies in full.
// Another lord's army on open ground keeps its place with troops and flag zeroed. Another lord's
// army in woods or a castle is reported at (20, 20) with zeros. Every ARMY list ends with a 0.
TEST_F(NetSendTest, ArmiesShowOnlyWhatEachLordMaySee) {
  // Cells whose column and row differ, so that each is read in its place.
  current_map->cells[3][6].terrain = TERRAIN_WOODS;
  put_castle(8, 11, 2, 10, 1);
  Army *castled = put_army(8, 11, 2, 11, 8, 11, -1);
  Army *woods = put_army(6, 3, 2, 12, 0, 0, 0);
  Army *grass = put_army(4, 7, 3, 13, 9, 9, -1);
  send_armies();
  std::vector<Received> got = drain();
  std::vector<Received> two = on_channel(got, 2), three = on_channel(got, 3);
  EXPECT_EQ(tags(two), "ARST,ARMY");
  EXPECT_EQ(tags(three), "ARST,ARMY");
  ASSERT_EQ(two.size(), 2u);
  ASSERT_EQ(three.size(), 2u);
  EXPECT_EQ(two[0].length, 5);
  // Three six-integer records plus the end 0 make 19 integers: 5 + 19·5 = 100.
  EXPECT_EQ(two[1].length, 10 + 30 * 3);
  EXPECT_EQ(two[1].ints, (std::vector<int>{grass->id, 4, 7, 3, 0, 0,          //
                                           woods->id, 6, 3, 2, 12, 0,         //
                                           castled->id, 8, 11, 2, 11, -1, 0}));
  EXPECT_EQ(three[1].ints, (std::vector<int>{grass->id, 4, 7, 3, 13, -1,       //
                                             woods->id, 20, 20, 2, 0, 0,       //
                                             castled->id, 20, 20, 2, 0, 0, 0}));
}

// Speeds the clock up, so that the host's timed waits pass whatever the frame pump does.
struct FastClock {
  // `running` is declared before `ticker`, so it is already set when the thread starts reading it.
  std::atomic<bool> running{true};
  std::thread ticker{[this] {
    while (running) {
      tick_counter.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }};
  ~FastClock() {
    running = false;
    ticker.join();
  }
};

// Lord 1 beats a lord 2 army on its way, then takes an empty neutral
// castle and joins it; two standing lord 2 armies merge at the end.
TEST_F(NetSendTest, HostTurnMirrorsEveryStepInOrder) {
  lord_count = 2;
  lords_pending = 0;
  Castle *neutral = put_castle(3, 0, 0, 0, 2);
  Army *older = put_army(8, 8, 2, 4, 8, 8, -1);
  Army *newer = put_army(8, 8, 2, 5, 8, 8, -1);
  Army *blocker = put_army(2, 0, 2, 1, 2, 0, -1);
  Army *taker = put_army(1, 0, 1, 20, 3, 0, 0);
  int32_t older_id = older->id, blocker_id = blocker->id, taker_id = taker->id;
  scripted_rand::script({0, 0});
  {
    // The clock lives only in this scope, so its thread is joined before the drain below.
    FastClock clock;
    resolve_turn();
  }
  EXPECT_EQ(scripted_rand::made, 2);
  std::vector<Received> got = drain();
  std::vector<Received> game = on_channel(got, CHANNEL_GAME);
  EXPECT_EQ(tags(game), "WTCH,ARMY,FITE,FITE,ADED,FITO,WTCH,ARMY,FITE,FITE,FITO,WTCH,ADED,ADED");
  ASSERT_EQ(game.size(), 14u);
  // The taker's first step lands on the blocker's cell (2, 0). Two FITE messages follow, their
  // last field 1 and then 0, and ADED removes the blocker.
  EXPECT_EQ(game[1].ints, (std::vector<int>{taker_id, 2, 0, 1, 0, 0, 0}));
  EXPECT_EQ(game[2].ints, (std::vector<int>{2, 0, 1, 20, 2, 1}));
  EXPECT_EQ(game[3].ints, (std::vector<int>{2, 0, 1, 20, 2, 0}));
  EXPECT_EQ(game[4].ints, std::vector<int>{blocker_id});
  EXPECT_EQ(game[5].ints, std::vector<int>{0});
  EXPECT_EQ(game[7].ints, (std::vector<int>{taker_id, 3, 0, 1, 0, 0, 0}));
  EXPECT_EQ(game[8].ints, (std::vector<int>{3, 0, 1, 20, 0, 0}));
  EXPECT_EQ(game[12].ints, std::vector<int>{taker_id});  // joined the castle
  EXPECT_EQ(game[13].ints, std::vector<int>{older_id});  // merged into the newer army
  std::vector<Received> two = on_channel(got, 2);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].tag, "SLDR");
  // Lord 2 learns only of the captured castle, and its troops and levy are zeroed because it is
  // not lord 2's.
  EXPECT_EQ(two[0].ints, (std::vector<int>{1, 3, 0, 0, 0, 99}));
  EXPECT_EQ(neutral->owner, 1);
  // 22 matches the taker's 20 plus the castle's levy of 2.
  EXPECT_EQ(neutral->troops, 22);
  ASSERT_EQ(current_map->armies, newer);
  // 9 is the merged 4 + 5. The older, blocker and taker armies are all gone, so `newer` is the
  // only army left.
  EXPECT_EQ(newer->troops, 9);
  EXPECT_EQ(newer->next, nullptr);
}

}  // namespace
