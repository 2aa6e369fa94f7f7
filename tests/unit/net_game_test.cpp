/*
 * Tests the map row encoding, receiving a "MAP " message, and starting a networked game as host or
 * as a joined machine over a loopback relay. MapTransferTest hands receive_map hand-built fields
 * and checks which castle records it keeps. NetGameStartTest queues messages on the relay, either
 * at once or on a timed script, then calls host_network_game or join_network_game. It inspects the
 * globals those calls fill (lord_count, local_lord, current_map) and the messages the relay saw.
 * The death tests check that Esc, pressed before the awaited roster or map has come, ends the
 * program with exit code 1.
 */
#include <gtest/gtest.h>

#include <enet/enet.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/message_ticker.h"
#include "net/net_game.h"
#include "net/net_poll.h"
#include "net/net_send.h"
#include "net/net_sync.h"
#include "net/status_panel.h"
#include "net_loopback.h"
#include "shell/game_state.h"
#include "shell/packetbox.h"
#include "test_support.h"
#include "world/army.h"
#include "world/map.h"

// ---- the map encoding ------------------------------------------------------

TEST(MapEncoding, RowWordsCarryTwoBitsACell) {
  // map_encode_row packs cells two bits each: cells 0 to 15 go into high, with cell 0 at the top,
  // and the rest go into low, with the last cell lowest. The expectations give grass 0, woods 1,
  // rocks 2, castle 3. Cell 0 woods puts 1 at bit 30, cell 15 rocks puts 2 in the bottom bits (1
  // << 1), and cell 18 castle makes low 3.
  Map *map = map_create(LEVEL_NO_TERRAIN);
  map->cells[4][0].terrain = TERRAIN_WOODS;
  map->cells[4][15].terrain = TERRAIN_ROCKS;
  map->cells[4][18].terrain = TERRAIN_CASTLE;
  // Both words start at -1, so a grass row, which encodes as zeros, shows that each word was
  // written.
  int32_t high = -1, low = -1;
  map_encode_row(map, 4, &high, &low);
  EXPECT_EQ(static_cast<uint32_t>(high), (1u << 30) | (1u << 1));
  EXPECT_EQ(low, 3);
  map_encode_row(map, 5, &high, &low);
  EXPECT_EQ(high, 0);
  EXPECT_EQ(low, 0);
  // Row 0 checks the other low positions: cell 16 rocks gives 2 << 4 and cell 17 woods gives 1 <<
  // 2. Cell 0 castle fills both top bits of high.
  map->cells[0][0].terrain = TERRAIN_CASTLE;
  map->cells[0][16].terrain = TERRAIN_ROCKS;
  map->cells[0][17].terrain = TERRAIN_WOODS;
  map_encode_row(map, 0, &high, &low);
  EXPECT_EQ(static_cast<uint32_t>(high), 3u << 30);  // the sign bit is a cell's too
  EXPECT_EQ(low, (2 << 4) | (1 << 2));
  map_destroy(map);
}

// Fixture for receive_map, which builds the received map into the global current_map. SetUp clears
// that global and TearDown destroys whatever a test left there, so each test begins with no map.
class MapTransferTest : public ::testing::Test {
 protected:
  void SetUp() override { current_map = nullptr; }
  void TearDown() override {
    if (current_map) map_destroy(current_map);
    current_map = nullptr;
  }
  // The box receive_map sees for the fields given.
  void receive(const std::vector<int32_t> &ints) {
    PacketBox *box = test_box_received(test_box("MAP ", ints));
    receive_map(box);
    packetbox_free(box);
  }
  // Two zero words per row (high, then low) make every row grass. A test appends the castle count
  // and its records after them, so the count sits at index 2 * MAP_SIZE, as it does in a built
  // message.
  static std::vector<int32_t> grass_rows() { return std::vector<int32_t>(2 * MAP_SIZE, 0); }
  int castle_count() {
    int n = 0;
    for (Castle *c = current_map->castles; c; c = c->next) n++;
    return n;
  }
};

// Each of five seeds builds a hosted map with castles, packs and parses its message as it would
// arrive, and checks the result cell by cell. Terrain, cell coordinates and castle presence must
// match. The castle list must be the host's in reverse, troops and levy must be -1, and no armies
// may arrive.
TEST_F(MapTransferTest, HostedMapArrivesWholeWithItsCastlesReversed) {
  for (int seed = 1; seed <= 5; seed++) {
    srand(seed);
    Map *host = map_create(LEVEL_HILLS_AND_FORESTS);
    map_place_castles(host, 4, 29);
    PacketBox *box = map_message_build(host);
    packetbox_pack(box);
    // The length is 200 bytes plus 15 per castle, as the host test below also checks: 200 + 15 ×
    // 29 = 635.
    EXPECT_EQ(box->length, 635);
    PacketBox *parsed = packetbox_parse(box->data, box->length);
    packetbox_free(box);
    receive_map(parsed);
    packetbox_free(parsed);
    ASSERT_NE(current_map, nullptr);
    for (int y = 0; y < MAP_SIZE; y++) {
      for (int x = 0; x < MAP_SIZE; x++) {
        const MapCell &got = current_map->cells[y][x];
        ASSERT_EQ(got.terrain, host->cells[y][x].terrain) << x << "," << y;
        EXPECT_EQ(got.x, x);
        EXPECT_EQ(got.y, y);
        EXPECT_EQ(got.castle != nullptr, host->cells[y][x].castle != nullptr);
      }
    }
    std::vector<const Castle *> sent;
    // Inserting each host castle at the front reverses the host list, which is the order the
    // receiver's list must have.
    for (const Castle *c = host->castles; c; c = c->next) sent.insert(sent.begin(), c);
    const Castle *c = current_map->castles;
    for (const Castle *h : sent) {
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->owner, h->owner);
      EXPECT_EQ(c->x, h->x);
      EXPECT_EQ(c->y, h->y);
      // Troops and levy are not in the map message, so the receiver marks both -1.
      EXPECT_EQ(c->troops, -1);
      EXPECT_EQ(c->levy, -1);
      EXPECT_EQ(current_map->cells[c->y][c->x].castle, c);
      EXPECT_EQ(current_map->cells[c->y][c->x].terrain, TERRAIN_CASTLE);
      c = c->next;
    }
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(current_map->armies, nullptr);
    EXPECT_EQ(current_map->terrain_colour[TERRAIN_WOODS], host->terrain_colour[TERRAIN_WOODS]);
    map_destroy(host);
    map_destroy(current_map);
    current_map = nullptr;
  }
}

// After the count, each record is three ints: an owner, then two coordinates. Only the first and
// last of the six survive. A coordinate of 19 or -1 is off the map, owner 5 is beyond the lord
// table, and a second record for 3,3 finds a castle already there.
TEST_F(MapTransferTest, CastleRecordsThatNameNoCellOrLordAreNotKept) {
  std::vector<int32_t> ints = grass_rows();
  ints.insert(ints.end(), {6,
                           1, 3, 3,     // kept
                           2, 19, 3,    // off the map
                           2, 3, -1,    // off the map
                           5, 4, 4,     // owner off the table
                           0, 3, 3,     // the cell has its castle already
                           0, 5, 5});   // kept
  receive(ints);
  ASSERT_NE(current_map, nullptr);
  EXPECT_EQ(castle_count(), 2);
  EXPECT_EQ(current_map->cells[3][3].castle->owner, 1);
  EXPECT_EQ(current_map->cells[5][5].castle->owner, 0);
  EXPECT_EQ(current_map->cells[4][4].castle, nullptr);
}

// A count far above the records present yields only the one record that came, and a negative count
// yields none.
TEST_F(MapTransferTest, CountIsBoundedByTheRecordsThatCame) {
  std::vector<int32_t> ints = grass_rows();
  ints.insert(ints.end(), {0x7fffffff, 1, 2, 2});
  receive(ints);
  ASSERT_NE(current_map, nullptr);
  EXPECT_EQ(castle_count(), 1);
  map_destroy(current_map);
  current_map = nullptr;
  ints = grass_rows();
  ints.insert(ints.end(), {-4, 1, 2, 2});
  receive(ints);
  EXPECT_EQ(castle_count(), 0);
}

// The count says how many records are castles: records after them are not.
TEST_F(MapTransferTest, RecordsBeyondTheCountAreNotCastles) {
  // Each case's count keeps exactly that many records. The fourth record, at 8,8, lies beyond
  // every count used here.
  struct Case {
    int count, castles;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    std::vector<int32_t> ints = grass_rows();
    ints.insert(ints.end(), {c.count, 1, 2, 2, 2, 4, 4, 3, 6, 6, 4, 8, 8});
    receive(ints);
    ASSERT_NE(current_map, nullptr);
    EXPECT_EQ(castle_count(), c.castles);
    EXPECT_EQ(current_map->cells[8][8].castle, nullptr);  // the fourth record is never one
    map_destroy(current_map);
    current_map = nullptr;
  }
}

// Only row 0 arrives. -1 sets every bit of high, giving code 3 to cells 0 to 15, and 0x3f gives
// code 3 to cells 16 to 18. Rows and count that never came read as zero, so the rest is grass, and
// castle terrain alone makes no castle.
TEST_F(MapTransferTest, TruncatedMapIsGrassWhereRowsAreMissing) {
  receive({-1, 0x3f});  // row 0 all castle codes, nothing else
  ASSERT_NE(current_map, nullptr);
  for (int x = 0; x < MAP_SIZE; x++) EXPECT_EQ(current_map->cells[0][x].terrain, TERRAIN_CASTLE);
  EXPECT_EQ(current_map->cells[1][0].terrain, TERRAIN_GRASS);
  EXPECT_EQ(current_map->cells[18][18].terrain, TERRAIN_GRASS);
  EXPECT_EQ(castle_count(), 0);
}

// ---- starting a game over a relay on 127.0.0.1 ------------------------------

static PacketBox *roster(int own, std::vector<const char *> names, int count = -1) {
  // A "WHO " box holds the receiver's own lord number, then the count, then one string per name.
  // The count defaults to the number of names, but a test may send a different one.
  PacketBox *box = test_box("WHO ", {own, count < 0 ? static_cast<int>(names.size()) : count});
  for (const char *n : names) packetbox_add_string(box, n);
  return box;
}

// Fixture for starting a game. SetUp clears the globals that host_network_game and
// join_network_game read, Esc among them. TearDown joins the script before closing the network it
// uses, then puts net_mode back to local.
class NetGameStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_allegro_start();
    ASSERT_TRUE(test_net_open());
    current_map = nullptr;
    lord_count = 0;
    local_lord = 0;
    key[KEY_ESC] = 0;
  }
  void TearDown() override {
    test_net_script_join();
    key[KEY_ESC] = 0;
    message_ticker_destroy();
    status_panel_destroy();
    if (current_map) map_destroy(current_map);
    current_map = nullptr;
    test_net_close();
    net_mode = NET_MODE_LOCAL;
    lord_count = 0;
  }
  // A map of the host's kind, as a "MAP " message.
  static std::vector<uint8_t> host_map_bytes(int castles) {
    // Builds a map of the host's kind and returns its message bytes, so a test can queue them on
    // the game channel.
    Map *map = map_create(LEVEL_HILLS_SOME_TREES);
    map_place_castles(map, 3, castles);
    std::vector<uint8_t> bytes = test_box_bytes(map_message_build(map));
    map_destroy(map);
    return bytes;
  }
};

// The roster is already queued, so the host's wait ends on its first poll. The relay then sees the
// host's "WHO " request on the server channel and its map on the game channel.
TEST_F(NetGameStartTest, HostAsksForTheRosterThenSendsItsMap) {
  test_net_send(CHANNEL_SERVER, roster(1, {"HOST", "JOE", "ANN"}));
  // 12 is the castle count the map gets, as the count below shows.
  host_network_game(12, 2);
  EXPECT_EQ(net_mode, NET_MODE_HOST);
  EXPECT_EQ(lord_count, 3);
  EXPECT_EQ(local_lord, 1);
  EXPECT_STREQ(lords[2].name, "JOE");
  ASSERT_NE(current_map, nullptr);
  int castles = 0;
  for (Castle *c = current_map->castles; c; c = c->next) castles++;
  EXPECT_EQ(castles, 12);
  EXPECT_NE(status_bitmap, nullptr);
  EXPECT_NE(message_ticker, nullptr);
  std::vector<TestNetMessage> sent = test_net_collect(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].tag, "WHO ");
  EXPECT_EQ(sent[0].channel, CHANNEL_SERVER);
  EXPECT_EQ(sent[0].length, 5);
  EXPECT_EQ(sent[1].tag, "MAP ");
  EXPECT_EQ(sent[1].channel, CHANNEL_GAME);
  // 200 + 15 × 12 = 380 bytes. The ints are two per row, then the count, then three per castle.
  EXPECT_EQ(sent[1].length, 200 + 15 * 12);
  ASSERT_EQ(sent[1].ints.size(), 2u * MAP_SIZE + 1 + 3 * 12);
  EXPECT_EQ(sent[1].ints[2 * MAP_SIZE], 12);
}

// An earlier game's open turn does not carry over: a new game takes no
// joined lord's order before its first "MOVE".
TEST_F(NetGameStartTest, AHostedGameTakesNoOrderBeforeItsFirstMove) {
  // No lord is done or quit, so the only thing that can refuse Joe's first order is that the new
  // game has not yet opened its turn.
  for (Lord &l : lords) l.done = l.quit = FLAG_CLEAR;
  host_orders_open();  // as the last game's last turn left it
  test_net_send(CHANNEL_SERVER, roster(1, {"HOST", "JOE", "ANN"}));
  host_network_game(12, 2);
  Castle *joes = nullptr;
  for (Castle *c = current_map->castles; c; c = c->next)
    if (c->owner == 2) joes = c;
  ASSERT_NE(joes, nullptr);
  int troops = joes->troops;
  ASSERT_GT(troops, 1);
  // The fields are the castle's coordinates, a destination of 9,9 and one troop. Before send_move,
  // the order leaves Joe's troops as they were.
  PacketBox *box = test_box_received(test_box("ASGN", {joes->x, joes->y, 9, 9, 1}));
  apply_assignment(2, box);
  packetbox_free(box);
  EXPECT_EQ(joes->troops, troops);
  // After send_move, the same order takes one troop from the castle.
  send_move();
  box = test_box_received(test_box("ASGN", {joes->x, joes->y, 9, 9, 1}));
  apply_assignment(2, box);
  packetbox_free(box);
  EXPECT_EQ(joes->troops, troops - 1);
}

// A lord count left by an earlier game is no roster: the host still waits.
TEST_F(NetGameStartTest, HostWaitsForTheRosterWhateverAnEarlierGameLeft) {
  lord_count = 4;
  // The roster arrives 100 into the script, so the host must still be waiting then. With two
  // lords, exactly two castles get non-neutral owners.
  test_net_script({{100, CHANNEL_SERVER, test_box_bytes(roster(1, {"HOST", "JOE"}))}});
  host_network_game(10, 2);
  EXPECT_TRUE(test_net_script_done());
  EXPECT_EQ(lord_count, 2);
  ASSERT_NE(current_map, nullptr);
  int homes = 0;
  for (Castle *c = current_map->castles; c; c = c->next) homes += c->owner != NEUTRAL_LORD;
  EXPECT_EQ(homes, 2);
}

TEST_F(NetGameStartTest, JoinedMachineTakesRosterAndMapFromOnePoll) {
  // Roster and map are both queued before the call, so one poll takes both. The joined machine
  // then sends only its "WHO " request.
  test_net_send(CHANNEL_SERVER, roster(3, {"HOST", "JOE", "ANN"}));
  test_net_send_bytes(CHANNEL_GAME, host_map_bytes(15));
  join_network_game();
  EXPECT_EQ(net_mode, NET_MODE_CLIENT);
  EXPECT_EQ(local_lord, 3);
  EXPECT_EQ(lord_count, 3);
  ASSERT_NE(current_map, nullptr);
  int castles = 0;
  for (Castle *c = current_map->castles; c; c = c->next) castles++;
  EXPECT_EQ(castles, 15);
  EXPECT_NE(status_bitmap, nullptr);
  EXPECT_NE(message_ticker, nullptr);
  std::vector<TestNetMessage> sent = test_net_collect(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tag, "WHO ");
  EXPECT_EQ(sent[0].channel, CHANNEL_SERVER);
}

TEST_F(NetGameStartTest, RosterWithoutOwnNumberKeepsAJoinedMachineWaiting) {
  // The first roster gives own number 0, which does not end the wait. The script's later roster
  // naming lord 2, followed by the map, does end it.
  test_net_send(CHANNEL_SERVER, roster(0, {"HOST", "JOE", "ANN"}));
  test_net_script({{150, CHANNEL_SERVER, test_box_bytes(roster(2, {"HOST", "JOE", "ANN"}))},
                   {0, CHANNEL_GAME, host_map_bytes(10)}});
  join_network_game();
  EXPECT_TRUE(test_net_script_done());
  EXPECT_EQ(local_lord, 2);
  EXPECT_NE(current_map, nullptr);
}

// The map may come first: the wait still goes on until a roster names this
// machine's own lord.
TEST_F(NetGameStartTest, MapBeforeTheOwnNumberStillWaitsForIt) {
  test_net_send(CHANNEL_SERVER, roster(0, {"HOST", "JOE", "ANN"}));
  test_net_script({{60, CHANNEL_GAME, host_map_bytes(10)},
                   {150, CHANNEL_SERVER, test_box_bytes(roster(2, {"HOST", "JOE", "ANN"}))}});
  join_network_game();
  EXPECT_TRUE(test_net_script_done());
  EXPECT_EQ(local_lord, 2);
  EXPECT_EQ(lord_count, 3);
  ASSERT_NE(current_map, nullptr);
  EXPECT_NE(message_ticker, nullptr);
}

TEST_F(NetGameStartTest, HostGoesOnWithARosterWithoutOwnNumber) {
  // A host whose roster gives own number 0 still starts, with the roster's two lords.
  test_net_send(CHANNEL_SERVER, roster(0, {"A", "B"}));
  host_network_game(10, 3);
  EXPECT_EQ(lord_count, 2);
  EXPECT_NE(current_map, nullptr);
}

TEST_F(NetGameStartTest, EscWithTheAwaitedMessagesArrivedLetsTheGameStart) {
  // Both awaited messages are queued before the call. The game starts with own number 0, taken
  // from the roster, even though Esc comes later.
  test_net_send(CHANNEL_SERVER, roster(0, {"A", "B", "C"}));
  test_net_send_bytes(CHANNEL_GAME, host_map_bytes(10));
  // Esc comes after the first pass has taken roster and map.
  test_net_script({{100, 0, {}, false, true}});
  join_network_game();
  EXPECT_EQ(lord_count, 3);
  EXPECT_EQ(local_lord, 0);
  EXPECT_NE(current_map, nullptr);
}

// Counts commands ENet still holds for the relay peer: those not yet sent, plus reliable ones sent
// but not yet acknowledged. The difference from queued_before is what the code under test queued.
static size_t queued_commands() {
  return enet_list_size(&server_peer->outgoingCommands) +
         enet_list_size(&server_peer->sentReliableCommands);
}
// Set inside the death test's child just before the call, so commands the fixture queued are not
// counted.
static size_t queued_before = 0;

// Prints how much the game queued and how long it pumped, as the program ends.
static void report_at_exit() {
  fprintf(stderr, "queued=%zu rested=%ld\n", queued_commands() - queued_before,
          test_rest_total_ms());
}

using NetGameStartDeathTest = NetGameStartTest;

TEST_F(NetGameStartDeathTest, EscBeforeTheRosterEndsTheHostAtOnce) {
  // With Esc already down, the host exits with code 1 before resting at all, having queued one
  // command. report_at_exit runs at that exit, and its stderr line is what the matcher compares.
  EXPECT_EXIT(
      {
        atexit(report_at_exit);
        queued_before = queued_commands();
        test_rest_reset();
        key[KEY_ESC] = 1;
        host_network_game(10, 2);
      },
      testing::ExitedWithCode(1), "queued=1 rested=0");
}

// The scripts run inside the statement: the child of the death test has no
// threads but its own.
TEST_F(NetGameStartDeathTest, EscBeforeTheRosterEndsAJoinedMachine) {
  // No message is ever sent, so the scripted Esc ends the joined machine with code 1. The exit(0)
  // runs only if the call returns, and code 0 fails the expected code.
  EXPECT_EXIT(
      {
        test_net_script({{100, 0, {}, false, true}});
        join_network_game();
        exit(0);
      },
      testing::ExitedWithCode(1), "");
}

// The map alone makes no game: without a roster Esc ends the program,
// whatever lord count an earlier game left.
TEST_F(NetGameStartDeathTest, EscAfterAMapWithoutARosterEndsAJoinedMachine) {
  // A stale lord count of 3 and a queued map still leave the wait open until Esc.
  lord_count = 3;
  test_net_send_bytes(CHANNEL_GAME, host_map_bytes(10));
  EXPECT_EXIT(
      {
        test_net_script({{150, 0, {}, false, true}});
        join_network_game();
        fprintf(stderr, "started\n");
        exit(0);
      },
      testing::ExitedWithCode(1), "");
}

TEST_F(NetGameStartDeathTest, EscBeforeTheMapEndsAJoinedMachine) {
  // A roster naming lord 2 without a map also keeps the joined machine waiting. "started" prints
  // only if the call returns.
  test_net_send(CHANNEL_SERVER, roster(2, {"A", "B"}));
  EXPECT_EXIT(
      {
        test_net_script({{150, 0, {}, false, true}});
        join_network_game();
        fprintf(stderr, "started\n");
        exit(0);
      },
      testing::ExitedWithCode(1), "");
}

TEST_F(NetGameStartDeathTest, LostConnectionDoesNotEndTheRosterWait) {
  // After the relay drops the connection, the joined machine keeps waiting for the roster, and
  // only the scripted Esc ends it.
  EXPECT_EXIT(
      {
        test_net_drop();
        test_net_script({{300, 0, {}, false, true}});
        join_network_game();
        exit(0);
      },
      testing::ExitedWithCode(1), "");
}
