// Fuzz target: the in-game handlers of the host and of a joined machine,
// fed through net_poll itself over a game with a map, castles, armies and
// lords, through the turns' orders, marches and battles.
//
// Input: one set-up byte (bit 0: 1 the host, 0 a joined machine; bits 1-2:
// the lord count 2, 3, 4, 4; bits 3-4: a joined machine's own lord among 2
// to the count; bit 5: this machine's lord gives orders on its orders
// screen, else it is done at once), then records. A record's first byte
// holds in bits 3-7 the number of polls that pass before it arrives and in
// bits 0-2 its kind: 0 to 4 a packet on that channel (a 16-bit length and
// the bytes follow), 5 a key (one byte follows: an entry of KEYS, 0 none),
// 6 a wait until the host sends its next "FITE" (on a joined machine: until
// it sends its "DONE"), 7 a lost connection. When the input is over, or
// after 400 polls, the connection is lost, the player answers every
// question with N and Enter and, on the host, holds Esc.
//
// Checked after every message: every lord name and chat line is valid
// UTF-8, every owner is a row of the lords table. Checked on the host: a
// lord's troops grow over a turn by its castles' levy at most, and what it
// sends to lord r shows r no troops, levy or hidden positions of others;
// between two polls no lord's troops grow, and over a turn by its levy at most.
#include <allegro.h>
#include <enet/enet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_allegro.h"
#include "fuzz_check.h"
#include "net/message_ticker.h"
#include "net/net_game.h"
#include "net/net_poll.h"
#include "net/net_send.h"
#include "net/net_sync.h"
#include "net/frame_pump.h"
#include "net/status_panel.h"
#include "shell/game_state.h"
#include "shell/packetbox.h"
#include "shell/text_valid.h"
#include "test_world.h"
#include "world/army.h"
#include "world/map.h"
#include "world/orders_phase.h"
#include "world/resolve.h"
#include "world/watch.h"

namespace {

constexpr int TURNS = 2;
constexpr int TICKS_PER_POLL = 30;     // every wait of the game ends within a few polls
constexpr int HOST_ORDER_POLLS = 2;    // the host's lord gives orders meanwhile
constexpr long POLLS_AFTER_END = 100000;  // a game still running this long after the end hangs
// Every poll draws a frame: the input is cut here so that one run stays short.
constexpr long POLLS_MAX = 400;
constexpr int KIND_KEY = 5;
constexpr int KIND_CUE = 6;
constexpr int KIND_LOST = 7;

struct Feed {
  FuzzReader in;
  bool pending;  // a record read, waiting for its polls to pass
  int kind;
  int wait;
  const uint8_t *bytes;
  size_t length;
  uint8_t key;
  bool lost_sent;
  bool cued;  // the message a cue waits for has been sent since the last record
  long polls;
  long polls_after_end;
};

Feed feed;
bool host_side = false;
// On the host: each lord's troops at the last check. Battles and orders
// only destroy or move troops; the levy at a turn's end alone adds them.
long long troops_seen[MAX_LORDS + 1];
bool troops_watched = false;
ENetHost fake_host;
ENetPeer fake_peer;

// A recording of what the host sends lord 2, as the input of a joined machine.
FILE *record = nullptr;
long record_polls = 0;

const char *const LORD_NAMES[MAX_LORDS + 1] = {"GORVE", "ALDRIC", "BRENNA", "CORWIN", "DAGNY"};

void check_text(const char *text, const char *what) {
  if (!text_is_valid(text)) fuzz_fail("%s \"%s\" is not valid UTF-8", what, text);
}

void check_owner(int32_t owner, const char *what) {
  if (owner < 0 || owner > MAX_LORDS) fuzz_fail("%s owned by %d", what, owner);
}

void troops_by_lord(long long *out);

// A lord's troops never grow between two polls of the network.
void check_troops() {
  if (!host_side || !troops_watched || !current_map) return;
  long long now[MAX_LORDS + 1];
  troops_by_lord(now);
  for (int i = 0; i <= MAX_LORDS; i++) {
    if (now[i] > troops_seen[i])
      fuzz_fail("lord %d's troops grew from %lld to %lld within a turn", i, troops_seen[i], now[i]);
    troops_seen[i] = now[i];
  }
}

// What must hold whenever a message has been handled.
void check_state() {
  check_troops();
  for (int i = 0; i <= MAX_LORDS; i++) {
    if (!memchr(lords[i].name, 0, LORD_NAME_SIZE)) fuzz_fail("lord %d's name has no NUL", i);
    check_text(lords[i].name, "a lord's name");
  }
  if (message_ticker) {
    for (TickerMessage *m = message_ticker->newest; m; m = m->older) {
      if (!memchr(m->text, 0, sizeof m->text)) fuzz_fail("chat line without NUL");
      check_text(m->text, "a chat line");
      check_owner(m->lord, "a chat line");
    }
  }
  if (current_map) {
    for (Castle *c = current_map->castles; c; c = c->next) {
      check_owner(c->owner, "a castle");
      if (!map_on_map(c->x, c->y)) fuzz_fail("a castle off the map at (%d, %d)", c->x, c->y);
    }
    for (Army *a = current_map->armies; a; a = a->next) check_owner(a->owner, "an army");
  }
  if (!host_side) {
    check_owner(fight_view.attacker, "a battle's attacker");
    check_owner(fight_view.defender, "a battle's defender");
  }
}

// --- what the host sends -------------------------------------------------

std::vector<int32_t> ints_of(PacketBox *box) {
  std::vector<int32_t> v;
  for (PacketField *f = box->fields; f; f = f->next)
    if (f->type == PACKET_FIELD_INT) v.push_back(*static_cast<int32_t *>(f->value));
  return v;
}

Army *host_army(int32_t id) {
  for (Army *a = current_map->armies; a; a = a->next)
    if (a->id == id) return a;
  return nullptr;
}

void check_castles_for(int r, const std::vector<int32_t> &v) {
  size_t i = 0;
  for (; i + 5 <= v.size() && v[i] != SLDR_END; i += 5) {
    if (v[i] != r && (v[i + 3] != 0 || v[i + 4] != 0))
      fuzz_fail("lord %d told troops %d and levy %d of lord %d's castle", r, v[i + 3], v[i + 4], v[i]);
  }
  if (i >= v.size() || v[i] != SLDR_END) fuzz_fail("castle list for lord %d does not end in 99", r);
}

void check_armies_for(int r, const std::vector<int32_t> &v) {
  size_t i = 0;
  for (; i + 6 <= v.size() && v[i] != ARMY_END; i += 6) {
    int32_t id = v[i], x = v[i + 1], y = v[i + 2], owner = v[i + 3];
    Army *a = host_army(id);
    if (!a) fuzz_fail("army %d sent to lord %d is not the host's", id, r);
    if (owner != a->owner) fuzz_fail("army %d sent with owner %d, not %d", id, owner, a->owner);
    if (owner == r) continue;
    if (v[i + 4] != 0 || v[i + 5] != 0) fuzz_fail("lord %d told the strength of lord %d's army", r, owner);
    bool on_grass = map_on_map(a->x, a->y) && current_map->cells[a->y][a->x].terrain == TERRAIN_GRASS;
    if (!on_grass && (x != HIDDEN_POSITION || y != HIDDEN_POSITION))
      fuzz_fail("lord %d shown lord %d's army at (%d, %d) off grass", r, owner, x, y);
  }
  if (i >= v.size() || v[i] != ARMY_END) fuzz_fail("army list for lord %d does not end in 0", r);
}

void record_packet(const ENetPacket *packet) {
  long wait = record_polls > 31 ? 31 : record_polls;
  record_polls = 0;
  fputc(static_cast<int>(wait << 3) | CHANNEL_GAME, record);
  fputc(static_cast<int>(packet->dataLength >> 8) & 255, record);
  fputc(static_cast<int>(packet->dataLength) & 255, record);
  fwrite(packet->data, 1, packet->dataLength, record);
}

void check_sent(int channel, const ENetPacket *packet) {
  if (!(packet->flags & ENET_PACKET_FLAG_RELIABLE)) fuzz_fail("unreliable game message");
  PacketBox *box = packetbox_parse(packet->data, static_cast<int>(packet->dataLength));
  if (!box) fuzz_fail("sent a message that does not parse");
  for (PacketField *f = box->fields; f; f = f->next)
    if (f->type == PACKET_FIELD_STRING) check_text(static_cast<const char *>(f->value), "a sent text");
  bool roster = memcmp(box->tag, "WHO ", 4) == 0;
  if ((channel == CHANNEL_SERVER) != roster) fuzz_fail("\"%.4s\" sent on channel %d", box->tag, channel);
  if (!host_side && channel > CHANNEL_GAME) fuzz_fail("a joined machine sent on channel %d", channel);
  if (host_side && channel > CHANNEL_GAME) {
    if (channel > lord_count) fuzz_fail("sent on channel %d of a %d-lord game", channel, lord_count);
    std::vector<int32_t> v = ints_of(box);
    if (memcmp(box->tag, "SLDR", 4) == 0) check_castles_for(channel, v);
    else if (memcmp(box->tag, "ARMY", 4) == 0) check_armies_for(channel, v);
    else if (memcmp(box->tag, "ARST", 4) != 0) fuzz_fail("\"%.4s\" sent to one lord", box->tag);
  }
  if (record && host_side && (channel == CHANNEL_GAME || channel == 2)) record_packet(packet);
  if (memcmp(box->tag, host_side ? "FITE" : "DONE", 4) == 0) feed.cued = true;
  packetbox_free(box);
}

// --- the network as net_poll sees it ---------------------------------------

// The keys a record can press; negative entries are held down for a moment.
constexpr int HOLD_CTRL = -1, HOLD_PLUS = -2, HOLD_MINUS = -3;
const int KEYS[16] = {0,
                      KEY_UP << 8,
                      KEY_DOWN << 8,
                      KEY_LEFT << 8,
                      KEY_RIGHT << 8,
                      (KEY_SPACE << 8) | ' ',
                      (KEY_ENTER << 8) | 13,
                      (KEY_ESC << 8) | 27,
                      (KEY_Y << 8) | 'Y',
                      (KEY_N << 8) | 'N',
                      (KEY_A << 8) | 'A',
                      (KEY_BACKSPACE << 8) | 8,
                      HOLD_CTRL,
                      HOLD_PLUS,
                      HOLD_MINUS,
                      (KEY_H << 8) | 'h'};
int held_polls = 0;

void press_key(uint8_t index) {
  int k = KEYS[index & 15];
  if (k > 0) fuzz_keys_push(k);
  if (k >= 0) return;
  fuzz_keys_hold(k == HOLD_CTRL ? KEY_LCONTROL : k == HOLD_PLUS ? KEY_PLUS_PAD : KEY_MINUS_PAD);
  held_polls = 2;
}

void read_record() {
  uint8_t head = feed.in.byte();
  feed.kind = head & 7;
  feed.wait = head >> 3;
  feed.bytes = nullptr;
  feed.length = 0;
  if (feed.kind < KIND_KEY) feed.length = feed.in.take(feed.in.u16(), &feed.bytes);
  if (feed.kind == KIND_KEY) feed.key = feed.in.byte();
  feed.pending = true;
}

// One poll ends without an event: the service call waited, time went on.
int quiet_poll() {
  fuzz_clock_advance_ticks(TICKS_PER_POLL);
  record_polls++;
  if (++feed.polls >= POLLS_MAX) {
    feed.in.left = 0;
    feed.pending = false;
  }
  if (feed.lost_sent && ++feed.polls_after_end > POLLS_AFTER_END)
    fuzz_fail("the game still runs %ld polls after its connection was lost", POLLS_AFTER_END);
  return 0;
}

int next_event(ENetEvent *event) {
  for (;;) {
    if (!feed.pending && !feed.in.empty()) read_record();
    if (!feed.pending) break;
    if (feed.wait > 0) {
      feed.wait--;
      return quiet_poll();
    }
    if (feed.kind == KIND_CUE && !feed.cued) return quiet_poll();
    feed.pending = false;
    // A cue waits for what is sent after the record before it.
    feed.cued = false;
    if (feed.kind == KIND_KEY) {
      press_key(feed.key);
      return quiet_poll();
    }
    if (feed.kind == KIND_CUE) continue;  // what it waited for came: on with the next record
    if (feed.kind == KIND_LOST) {
      event->type = ENET_EVENT_TYPE_DISCONNECT;
      event->peer = &fake_peer;
      return 1;
    }
    event->type = ENET_EVENT_TYPE_RECEIVE;
    event->channelID = static_cast<enet_uint8>(feed.kind);
    event->peer = &fake_peer;
    event->packet = enet_packet_create(feed.bytes, feed.length, ENET_PACKET_FLAG_RELIABLE);
    if (!event->packet) fuzz_fail("no packet");
    return 1;
  }
  if (!feed.lost_sent) {
    feed.lost_sent = true;
    // The player on the host gives up waiting for lords who will not come.
    if (host_side) key[KEY_ESC] = 1;
    fuzz_keys_fallback(true);
    event->type = ENET_EVENT_TYPE_DISCONNECT;
    event->peer = &fake_peer;
    return 1;
  }
  return quiet_poll();
}

// --- the game ----------------------------------------------------------------

// Woods and rocks in a few places, castles for every lord of the game and
// the neutral lord, armies standing, marching into battles and hiding.
Map *build_world(int count) {
  Map *map = map_create(LEVEL_NO_TERRAIN);
  if (!map) fuzz_fail("no map");
  for (int y = 4; y <= 14; y++) map->cells[y][6].terrain = TERRAIN_WOODS;
  for (int y = 2; y <= 8; y++) map->cells[y][12].terrain = TERRAIN_ROCKS;
  map->cells[16][14].terrain = TERRAIN_WOODS;
  const int home[MAX_LORDS + 1][2] = {{9, 9}, {2, 2}, {16, 16}, {16, 2}, {2, 16}};
  test_put_castle(map, 9, 9, NEUTRAL_LORD, 8, 1);
  test_put_castle(map, 9, 3, NEUTRAL_LORD, 12, 2);
  for (int lord = 1; lord <= MAX_LORDS; lord++) {
    int owner = lord <= count ? lord : NEUTRAL_LORD;
    test_put_castle(map, home[lord][0], home[lord][1], owner, 20 + lord, 3);
  }
  test_put_army(map, 6, 6, 1, 15, FLAG_SET, -1, -1);
  test_put_army(map, 7, 9, 1, 25, FLAG_CLEAR, 9, 9);
  test_put_army(map, 12, 9, 2, 30, FLAG_CLEAR, 9, 9);
  test_put_army(map, 14, 16, 2, 10, FLAG_SET, -1, -1);
  test_put_army(map, 13, 16, 2, 12, FLAG_CLEAR, 16, 16);
  test_put_army(map, 9, 6, 2, 18, FLAG_CLEAR, 9, 3);
  test_put_army(map, 8, 6, 2, 40, FLAG_CLEAR, 6, 6);  // into a battle off any castle
  if (count >= 3) {
    test_put_army(map, 16, 4, 3, 20, FLAG_SET, -1, -1);
    test_put_army(map, 13, 2, 3, 14, FLAG_CLEAR, 2, 2);
  }
  if (count >= 4) test_put_army(map, 4, 16, 4, 9, FLAG_CLEAR, 2, 16);
  return map;
}

void reset_game() {
  if (current_map) map_destroy(current_map);
  current_map = nullptr;
  message_ticker_destroy();
  status_panel_destroy();
  for (int i = 0; i <= MAX_LORDS; i++) {
    lords[i] = Lord{};
    snprintf(lords[i].name, LORD_NAME_SIZE, "%s", LORD_NAMES[i]);
  }
  net_mode = NET_MODE_LOCAL;
  lord_count = local_lord = lords_pending = 0;
  move_received = watching = connection_lost = FLAG_CLEAR;
  fight_view = FightView{};
  fight_pan = 0;
  host_orders_reset();  // as at the start of every network game
  next_army_id = 0;
  troops_watched = false;
  key[KEY_ESC] = 0;
  fuzz_keys_reset();
  held_polls = 0;
  fuzz_clock_reset();
  srand(1);
}

// Castle and army troops of each lord.
void troops_by_lord(long long *out) {
  for (int i = 0; i <= MAX_LORDS; i++) out[i] = 0;
  for (Castle *c = current_map->castles; c; c = c->next) {
    check_owner(c->owner, "a castle");
    out[c->owner] += c->troops;
  }
  for (Army *a = current_map->armies; a; a = a->next) {
    check_owner(a->owner, "an army");
    out[a->owner] += a->troops;
  }
}

bool own_screen = false;  // this machine's lord gives orders on its screen

// One turn on the host; false when the game ended in its orders.
bool host_turn() {
  long long before[MAX_LORDS + 1], after[MAX_LORDS + 1], levy[MAX_LORDS + 1] = {0};
  troops_by_lord(before);
  for (int i = 0; i <= MAX_LORDS; i++) troops_seen[i] = before[i];
  troops_watched = true;
  if (own_screen) {
    if (orders_phase() != 0) {
      troops_watched = false;
      return false;
    }
  } else {
    send_castles(nullptr);
    if (current_map->armies) send_armies();
    send_move();
    bool host_counted = lords[HOST_LORD].quit == FLAG_CLEAR;
    for (int i = 0; i < HOST_ORDER_POLLS; i++) frame_pump();
    lords[HOST_LORD].done = FLAG_SET;
    send_done_for(HOST_LORD);
    if (host_counted) lords_pending -= 1;
  }
  resolve_turn();
  troops_watched = false;
  troops_by_lord(after);
  for (Castle *c = current_map->castles; c; c = c->next)
    if (c->levy > 0) levy[c->owner] += c->levy;
  for (int i = 0; i <= MAX_LORDS; i++) {
    if (after[i] > before[i] + levy[i])
      fuzz_fail("lord %d had %lld troops, %lld after a turn with a levy of %lld", i, before[i], after[i], levy[i]);
    if (after[i] > troops_seen[i] + levy[i])
      fuzz_fail("lord %d's troops grew from %lld to %lld at a turn's end with a levy of %lld", i, troops_seen[i],
                after[i], levy[i]);
  }
  return true;
}

void play_host(int count) {
  net_mode = NET_MODE_HOST;
  lord_count = count;
  local_lord = HOST_LORD;
  current_map = build_world(count);
  status_panel_create();
  message_ticker_create();
  for (int turn = 0; turn < TURNS && !connection_lost; turn++)
    if (!host_turn()) break;
}

void play_joined(int count, int own) {
  net_mode = NET_MODE_CLIENT;
  lord_count = count;
  local_lord = own;
  status_panel_create();
  // The host's map, as its "MAP " brings it.
  Map *world = build_world(count);
  PacketBox *map = map_message_build(world);
  map_destroy(world);
  packetbox_pack(map);
  PacketBox *received = packetbox_parse(map->data, map->length);
  packetbox_free(map);
  receive_map(received);
  packetbox_free(received);
  if (!current_map) fuzz_fail("the map did not arrive");
  message_ticker_create();
  for (int turn = 0; turn < TURNS; turn++) {
    // The game's own wait for "MOVE" lasts until Esc on a lost connection.
    while (!move_received && !connection_lost) frame_pump();
    if (!move_received) break;
    if (own_screen) {
      if (orders_phase() != 0) break;
    } else {
      move_received = FLAG_CLEAR;
      frame_pump();
      send_done();
    }
    if (connection_lost) break;
    watch_turn();
    if (connection_lost) break;
  }
}

}  // namespace

// net_poll's view of the connection: the input's records, one poll at a time.
extern "C" int enet_host_service(ENetHost *host, ENetEvent *event, enet_uint32) {
  if (host != &fake_host) fuzz_fail("serviced a host the game does not have");
  if (held_polls > 0 && --held_polls == 0) fuzz_keys_release();
  // Whatever came last has been handled by now.
  check_state();
  memset(event, 0, sizeof *event);
  return next_event(event);
}

// What the game sends, checked instead of queued.
extern "C" int enet_peer_send(ENetPeer *peer, enet_uint8 channel, ENetPacket *packet) {
  if (peer != &fake_peer) fuzz_fail("sent to a peer that is not the lobby server");
  if (channel >= NET_CHANNEL_COUNT) fuzz_fail("sent on channel %d", channel);
  check_sent(channel, packet);
  enet_packet_destroy(packet);
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_quiet_stdout();
  fuzz_allegro_start();
  net_host = &fake_host;
  server_peer = &fake_peer;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  reset_game();
  feed = Feed{};
  feed.in = FuzzReader{data, size};
  uint8_t setup = feed.in.byte();
  host_side = setup & 1;
  static const int COUNTS[4] = {2, 3, 4, 4};
  int count = COUNTS[(setup >> 1) & 3];
  int own = 2 + ((setup >> 3) & 3) % (count - 1);
  own_screen = (setup >> 5) & 1;
  // FUZZ_RECORD=file writes what a host run sends lord 2, as a joined machine's input.
  const char *record_path = getenv("FUZZ_RECORD");
  if (record_path && host_side) {
    record = fopen(record_path, "wb");
    if (record) fputc(static_cast<int>(static_cast<unsigned>(count - 2) << 1), record);
    record_polls = 0;
  }
  if (host_side) play_host(count);
  else play_joined(count, own);
  check_state();
  if (record) fclose(record);
  record = nullptr;
  reset_game();
  return 0;
}
