// A scripted joined lord for the end-to-end scenarios: a small ENet client
// that talks to the real lobby server on 127.0.0.1 as a game machine does.
// It names itself, joins the waiting game of the given name, asks for its
// roster and plays as a joined lord with the real in-game messages, following
// one behaviour chosen on the command line:
//
//   done       ends its orders with "DONE" on every "MOVE";
//   flood      on the first "MOVE" floods chat lines and orders;
//   no-roster  never asks for its roster and sends "DONE" after "DONE";
//   cheats     a turn-by-turn list of orders the host must refuse (below).
//
// The stranger asks for a name and says what it got ("auok", or the note's
// text) and when, in ms since it asked.
//
// One line per event on standard output, "MS EVENT ARGS", MS counted from
// the start. Exit status: 0 once the behaviour came to its end (a flooding
// lord's end is its disconnect), 1 when the connection failed or ended
// before that, 2 on a bad command line, 3 when --seconds ran out.
#include <enet/enet.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/packetbox.h"

constexpr int LORD_CHANNELS = 5;
constexpr int LORD_DEFAULT_PORT = 36927;
constexpr uint32_t LORD_CONNECT_MS = 5000;
constexpr int LORD_MAP_SIZE = 19;
constexpr int LORD_GRASS = 0;
constexpr int LORD_WOODS = 1;
constexpr int LORD_ROCKS = 2;
constexpr int LORD_CASTLE = 3;
constexpr int LORD_SLDR_END = 99;
constexpr int LORD_ARMY_END = 0;
constexpr int LORD_TEXT_SIZE = 400;
constexpr int LORD_FLOOD_BATCH = 50;
// Below the 2000-message burst that a relay which gives every lord the host's
// budget allows a joined lord: such a relay then drops the host, whose
// answers outnumber the flood, before it drops the flooding lord.
constexpr int LORD_FLOOD_DEFAULT = 1800;
constexpr int LORD_FLOOD_ORDER_EVERY = 6;  // one order among six chat lines and orders
// A lord without its roster sends its "DONE"s within a joined lord's budget
// of the relay (200 at once, 50 a second), so that only the pile of answers
// it never takes (1024 held messages) can end a connection; 1300 are more.
constexpr int LORD_PACED_BURST = 180;
constexpr int LORD_PACED_PER_SECOND = 45;
constexpr int LORD_PACED_DEFAULT = 1300;
// Cheats: what each order asks for.
constexpr int LORD_ZERO_ORDERS = 10;
constexpr int LORD_MARCH_TROOPS = 50;
constexpr int LORD_AFTER_DONE_TROOPS = 5;
constexpr int LORD_ESCAPE_TROOPS = 10000;
constexpr uint32_t LORD_LATE_ORDER_MS = 200;
// Late orders stop while the host's march surely goes on (a pass or more
// before its end), so that none can reach the host after the next "MOVE"
// and count for that turn: at the fourth step of the armies the turn began
// with, or after 12.
constexpr int LORD_LATE_LAST_STEP = 4;
constexpr int LORD_LATE_ORDERS_MAX = 12;

struct LordCell {
  int x, y;
};

struct LordCastle {
  int owner, x, y, troops, levy;
};

struct LordArmy {
  int id, x, y, owner, troops, stationed;
};

// The cells the cheats need, worked out from the map.
struct LordPlan {
  LordCell home1, home2;  // the host's castle and this lord's
  LordCell neutral;       // the neutral castle nearest to home2
  LordCell near;          // a free cell next to home2
  LordCell meet;          // a grass (else woods) cell next to home1, where the host's army will stand
  LordCell escape;        // a free cell next to meet
};

struct LordState {
  ENetHost *host;
  ENetPeer *peer;
  uint32_t start_ms;
  uint32_t asked_ms;
  uint32_t deadline_ms;
  std::string role;  // "lord" or "stranger"
  std::string name;
  std::string game;
  std::string mode;
  int moves_wanted;  // ends after that many "MOVE"s; 0 for no end
  int flood_count;
  uint32_t flood_delay_ms;
  bool connected;
  bool playing;
  bool ended;
  int status;
  int own;  // the lord number from the roster
  int terrain[LORD_MAP_SIZE][LORD_MAP_SIZE];
  std::vector<LordCastle> castles;
  std::vector<LordArmy> armies;
  bool list_open;  // an "ARST" came: the next "ARMY" is a turn's list
  bool list_seen;  // a list came since the last "MOVE"
  int moves;
  int pongs;
  bool flooding;
  uint32_t flood_at_ms;
  int flood_sent;
  LordPlan plan;
  bool await_host_done;
  bool late_stream;
  uint32_t late_next_ms;
  int late_sent;
  int own_steps;  // steps since the last "MOVE" of the own armies of the turn's list
  bool escape_sent;
};

static LordState lord;

// Milliseconds since the tool started.
static uint32_t lord_now() { return enet_time_get() - lord.start_ms; }

// Prints one event line with its time.
static void lord_event(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void lord_event(const char *format, ...) {
  printf("%u ", lord_now());
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  printf("\n");
  fflush(stdout);
}

// Ends the run with the status once the current event is handled.
static void lord_end(int status, const char *why) {
  if (lord.ended) return;
  lord_event("end %s", why);
  lord.ended = true;
  lord.status = status;
}

// ---------------------------------------------------------------- sending

static void lord_send_bytes(int channel, const void *bytes, size_t length) {
  ENetPacket *packet = enet_packet_create(bytes, length, ENET_PACKET_FLAG_RELIABLE);
  if (packet && enet_peer_send(lord.peer, static_cast<enet_uint8>(channel), packet) < 0) {
    enet_packet_destroy(packet);
  }
}

// Four tag bytes, a NUL, then the text and its NUL when one is given.
static void lord_send_raw(const char *tag, const char *text) {
  std::string bytes(tag, 4);
  bytes += '\0';
  if (text) {
    bytes += text;
    bytes += '\0';
  }
  lord_send_bytes(0, bytes.data(), bytes.size());
}

// Packs, sends and frees the box.
static void lord_send_box(int channel, PacketBox *box) {
  if (!box) return;
  packetbox_pack(box);
  if (box->data) lord_send_bytes(channel, box->data, box->length);
  packetbox_free(box);
}

static void lord_send_bare(int channel, const char *tag) { lord_send_box(channel, packetbox_new(tag)); }

static void lord_send_order(LordCell from, LordCell to, int troops) {
  PacketBox *box = packetbox_new("ASGN");
  if (!box) return;
  packetbox_add_int(box, from.x, 8);
  packetbox_add_int(box, from.y, 8);
  packetbox_add_int(box, to.x, 8);
  packetbox_add_int(box, to.y, 8);
  packetbox_add_int(box, troops, 8);
  lord_send_box(1, box);
}

static void lord_send_talk(const char *text) {
  PacketBox *box = packetbox_new("TALK");
  if (!box) return;
  packetbox_add_string(box, text);
  lord_send_box(1, box);
}

static void lord_send_done() {
  lord_send_bare(1, "DONE");
}

// ---------------------------------------------------------------- the map and the plan

static bool lord_on_map(int x, int y) { return x >= 0 && y >= 0 && x < LORD_MAP_SIZE && y < LORD_MAP_SIZE; }

// The number of integer fields the box still holds.
static int lord_ints_left(const PacketBox *box) {
  int n = 0;
  for (const PacketField *f = box->fields; f; f = f->next) n += f->type == PACKET_FIELD_INT;
  return n;
}

static LordCastle *lord_castle_at(int x, int y) {
  for (LordCastle &c : lord.castles)
    if (c.x == x && c.y == y) return &c;
  return nullptr;
}

// The first castle of the owner; false when there is none.
static bool lord_home(int owner, LordCell *cell) {
  for (const LordCastle &c : lord.castles) {
    if (c.owner != owner) continue;
    *cell = LordCell{c.x, c.y};
    return true;
  }
  return false;
}

static int lord_distance(LordCell a, LordCell b) { return abs(a.x - b.x) + abs(a.y - b.y); }

// Free: on the map, no rocks and no castle.
static bool lord_free(int x, int y) {
  return lord_on_map(x, y) && lord.terrain[y][x] != LORD_ROCKS && lord.terrain[y][x] != LORD_CASTLE;
}

static const int LORD_DX[4] = {1, 0, -1, 0};
static const int LORD_DY[4] = {0, 1, 0, -1};

// Steps from the start to every cell over free cells (-1: not reached).
static void lord_steps_from(LordCell start, int steps[LORD_MAP_SIZE][LORD_MAP_SIZE]) {
  for (int y = 0; y < LORD_MAP_SIZE; y++)
    for (int x = 0; x < LORD_MAP_SIZE; x++) steps[y][x] = -1;
  std::vector<LordCell> queue{start};
  steps[start.y][start.x] = 0;
  for (size_t i = 0; i < queue.size(); i++) {
    LordCell c = queue[i];
    for (int d = 0; d < 4; d++) {
      int nx = c.x + LORD_DX[d], ny = c.y + LORD_DY[d];
      if (!lord_free(nx, ny) || steps[ny][nx] >= 0) continue;
      steps[ny][nx] = steps[c.y][c.x] + 1;
      queue.push_back(LordCell{nx, ny});
    }
  }
}

// A free neighbour of the cell of the terrain wanted (-1: grass or woods),
// other than the one to avoid; false when there is none.
static bool lord_free_neighbour(LordCell cell, int terrain, LordCell avoid, LordCell *found) {
  for (int d = 0; d < 4; d++) {
    int nx = cell.x + LORD_DX[d], ny = cell.y + LORD_DY[d];
    if (!lord_free(nx, ny) || (nx == avoid.x && ny == avoid.y)) continue;
    if (terrain >= 0 && lord.terrain[ny][nx] != terrain) continue;
    *found = LordCell{nx, ny};
    return true;
  }
  return false;
}

// The cell of the terrain next to home1 that home2's armies reach in the fewest steps.
static bool lord_meeting_cell(int terrain, LordCell *meet) {
  static int steps[LORD_MAP_SIZE][LORD_MAP_SIZE];
  lord_steps_from(lord.plan.home2, steps);
  int best = -1;
  for (int d = 0; d < 4; d++) {
    int nx = lord.plan.home1.x + LORD_DX[d], ny = lord.plan.home1.y + LORD_DY[d];
    if (!lord_free(nx, ny) || lord.terrain[ny][nx] != terrain || steps[ny][nx] < 0) continue;
    if (best >= 0 && steps[ny][nx] >= best) continue;
    best = steps[ny][nx];
    *meet = LordCell{nx, ny};
  }
  return best >= 0;
}

// The neutral castle nearest to home2.
static bool lord_nearest_neutral(LordCell *neutral) {
  int best = -1;
  for (const LordCastle &c : lord.castles) {
    if (c.owner != 0) continue;
    int d = lord_distance(LordCell{c.x, c.y}, lord.plan.home2);
    if (best >= 0 && d >= best) continue;
    best = d;
    *neutral = LordCell{c.x, c.y};
  }
  return best >= 0;
}

// Works out the cheats' cells; the one that this map has none for, or null.
static const char *lord_make_plan() {
  LordPlan &p = lord.plan;
  LordCell none{-1, -1};
  if (!lord_home(1, &p.home1) || !lord_home(lord.own, &p.home2)) return "home";
  if (!lord_nearest_neutral(&p.neutral)) return "neutral";
  if (!lord_free_neighbour(p.home2, -1, none, &p.near)) return "near";
  // On grass the host's army shows in the lists; in woods it is hidden.
  if (!lord_meeting_cell(LORD_GRASS, &p.meet) && !lord_meeting_cell(LORD_WOODS, &p.meet)) return "meet";
  if (!lord_free_neighbour(p.meet, -1, p.home1, &p.escape)) return "escape";
  return nullptr;
}

// ---------------------------------------------------------------- received game messages

// "MAP ": 19 rows of two words, the castle count, then owner, x and y of each castle.
static void lord_take_map(PacketBox *box) {
  for (int y = 0; y < LORD_MAP_SIZE; y++) {
    uint32_t high = static_cast<uint32_t>(packetbox_take_int(box));
    uint32_t low = static_cast<uint32_t>(packetbox_take_int(box));
    for (int x = 0; x < 16; x++) lord.terrain[y][x] = (high >> (30 - 2 * x)) & 3;
    for (int x = 16; x < LORD_MAP_SIZE; x++) lord.terrain[y][x] = (low >> (2 * (18 - x))) & 3;
  }
  int count = packetbox_take_int(box);
  lord.castles.clear();
  for (int i = 0; i < count && lord_ints_left(box) >= 3; i++) {
    LordCastle c{};
    c.owner = packetbox_take_int(box);
    c.x = packetbox_take_int(box);
    c.y = packetbox_take_int(box);
    lord.castles.push_back(c);
  }
  lord_event("map castles %zu", lord.castles.size());
}

static void lord_print_plan() {
  const LordPlan &p = lord.plan;
  lord_event("plan home1 %d %d home2 %d %d neutral %d %d near %d %d meet %d %d escape %d %d meet-in %s", p.home1.x,
             p.home1.y, p.home2.x, p.home2.y, p.neutral.x, p.neutral.y, p.near.x, p.near.y, p.meet.x, p.meet.y,
             p.escape.x, p.escape.y, lord.terrain[p.meet.y][p.meet.x] == LORD_GRASS ? "grass" : "woods");
}

// "SLDR": owner, x, y, troops and levy per castle, then 99.
static void lord_take_castles(PacketBox *box) {
  int records = 0;
  while (lord_ints_left(box) >= 5) {
    int owner = packetbox_take_int(box);
    if (owner == LORD_SLDR_END) break;
    int x = packetbox_take_int(box);
    int y = packetbox_take_int(box);
    int troops = packetbox_take_int(box);
    int levy = packetbox_take_int(box);
    records++;
    LordCastle *c = lord_castle_at(x, y);
    if (!c) continue;
    c->owner = owner;
    c->troops = troops;
    c->levy = levy;
  }
  if (lord.mode != "cheats") return lord_event("sldr %d", records);
  LordCastle *neutral = lord_castle_at(lord.plan.neutral.x, lord.plan.neutral.y);
  lord_event("sldr %d neutral-owner %d", records, neutral ? neutral->owner : -1);
}

// True when the turn's list holds the army as one of this lord's.
static bool lord_listed_own(int id) {
  for (const LordArmy &a : lord.armies)
    if (a.id == id && a.owner == lord.own) return true;
  return false;
}

// "ARMY": a turn's list after "ARST", else one army's step.
static void lord_take_armies(PacketBox *box) {
  if (!lord.list_open) {
    int id = packetbox_take_int(box);
    int x = packetbox_take_int(box);
    int y = packetbox_take_int(box);
    int owner = packetbox_take_int(box);
    if (lord_listed_own(id)) lord.own_steps++;
    return lord_event("step %d %d %d %d", id, x, y, owner);
  }
  lord.list_open = false;
  lord.list_seen = true;
  lord.armies.clear();
  while (lord_ints_left(box) >= 6) {
    LordArmy a{};
    a.id = packetbox_take_int(box);
    if (a.id == LORD_ARMY_END) break;
    a.x = packetbox_take_int(box);
    a.y = packetbox_take_int(box);
    a.owner = packetbox_take_int(box);
    a.troops = packetbox_take_int(box);
    a.stationed = packetbox_take_int(box);
    lord.armies.push_back(a);
  }
  lord_event("army-list %zu", lord.armies.size());
  for (const LordArmy &a : lord.armies)
    lord_event("army %d %d %d %d %d %d", a.id, a.x, a.y, a.owner, a.troops, a.stationed);
}

// ---------------------------------------------------------------- behaviours

static void lord_cheats_move() {
  const LordPlan &p = lord.plan;
  if (lord.moves == 1) {
    // Orders of no troops toward a neutral castle; the march that the host's
    // army will meet goes once the host's own orders are over.
    for (int i = 0; i < LORD_ZERO_ORDERS; i++) lord_send_order(p.home2, p.neutral, 0);
    lord_event("sent zero-orders %d", LORD_ZERO_ORDERS);
    lord.await_host_done = true;
    return;
  }
  lord_send_done();
  lord_event("sent done");
  if (lord.moves == 3) {
    lord_send_order(p.home2, p.near, LORD_AFTER_DONE_TROOPS);
    lord_event("sent after-done-order %d", LORD_AFTER_DONE_TROOPS);
  }
}

static void lord_on_move() {
  if (!lord.list_seen) lord_event("army-list 0");
  lord.list_seen = false;
  lord.moves++;
  lord.late_stream = false;
  lord.own_steps = 0;
  lord_event("move %d", lord.moves);
  if (lord.mode == "done") {
    lord_send_done();
    lord_event("sent done");
  } else if (lord.mode == "flood" && lord.moves == 1) {
    lord.flooding = true;
    lord.flood_at_ms = lord_now();
  } else if (lord.mode == "cheats") {
    lord_cheats_move();
  }
  if (lord.moves_wanted > 0 && lord.moves >= lord.moves_wanted) lord_end(0, "moves");
}

static void lord_on_watch() {
  lord_event("wtch");
  // Late orders: one every 200 ms from the first "WTCH" of the second turn on.
  if (lord.mode != "cheats" || lord.moves != 2 || lord.late_sent > 0) return;
  lord.late_stream = true;
  lord.late_next_ms = lord_now();
}

static void lord_on_done(int who) {
  lord_event("done %d", who);
  if (!lord.await_host_done || who != 1) return;
  lord.await_host_done = false;
  lord_send_order(lord.plan.home2, lord.plan.meet, LORD_MARCH_TROOPS);
  lord_event("sent march-order %d", LORD_MARCH_TROOPS);
  lord_send_done();
  lord_event("sent done");
}

// "FITE": in the battle on the meeting cell, all its troops are ordered away.
static void lord_on_fight(PacketBox *box) {
  int v[6];
  for (int &n : v) n = packetbox_take_int(box);
  lord_event("fite %d %d %d %d %d %d", v[0], v[1], v[2], v[3], v[4], v[5]);
  if (lord.mode != "cheats" || lord.escape_sent) return;
  if (v[0] != lord.plan.meet.x || v[1] != lord.plan.meet.y || (v[2] != lord.own && v[4] != lord.own)) return;
  lord.escape_sent = true;
  lord_send_order(lord.plan.meet, lord.plan.escape, LORD_ESCAPE_TROOPS);
  lord_event("sent escape-order %d", LORD_ESCAPE_TROOPS);
}

static void lord_late_orders() {
  if (!lord.late_stream || static_cast<int32_t>(lord_now() - lord.late_next_ms) < 0) return;
  if (lord.late_sent >= LORD_LATE_ORDERS_MAX || lord.own_steps >= LORD_LATE_LAST_STEP) {
    lord.late_stream = false;
    lord_event("late-orders-end %d", lord.late_sent);
    return;
  }
  lord_send_order(lord.plan.home2, lord.plan.near, 1);
  lord.late_sent++;
  lord.late_next_ms += LORD_LATE_ORDER_MS;
  if (lord.late_sent == 1) lord_event("late-orders %d", lord.late_sent);
}

// One batch of the flood: chat lines and orders as fast as they go, or
// paced "DONE"s for a lord without its roster. The orders name no cell of
// the map, so that a host drops them whatever else it does with orders.
static void lord_flood_batch() {
  if (!lord.flooding || static_cast<int32_t>(lord_now() - lord.flood_at_ms) < 0) return;
  int last = lord.flood_count;
  if (lord.mode == "no-roster") {
    int paced = LORD_PACED_BURST + static_cast<int>((lord_now() - lord.flood_at_ms) * LORD_PACED_PER_SECOND / 1000);
    if (paced < last) last = paced;
  }
  for (int i = 0; i < LORD_FLOOD_BATCH && lord.flood_sent < last; i++, lord.flood_sent++) {
    if (lord.mode == "no-roster") {
      lord_send_done();
    } else if (lord.flood_sent % LORD_FLOOD_ORDER_EVERY == 0) {
      lord_send_order(LordCell{-1, -1}, LordCell{-1, -1}, 1);
    } else {
      char text[32];
      snprintf(text, sizeof text, "flood %d", lord.flood_sent);
      lord_send_talk(text);
    }
  }
  if (lord.flood_sent < lord.flood_count) return;
  lord.flooding = false;
  lord_event("flood-sent %d", lord.flood_sent);
}

// ---------------------------------------------------------------- dispatch

// The map, row by row: grass '.', woods 'w', rocks 'R', castles 'C'.
static void lord_print_map() {
  for (int y = 0; y < LORD_MAP_SIZE; y++) {
    char row[LORD_MAP_SIZE + 1];
    for (int x = 0; x < LORD_MAP_SIZE; x++) row[x] = ".wRC"[lord.terrain[y][x] & 3];
    row[LORD_MAP_SIZE] = 0;
    lord_event("map-row %s", row);
  }
}

// "MAP ": the cheats plan on it, or end when it has nothing that fits.
static void lord_on_map(PacketBox *box) {
  lord_take_map(box);
  if (lord.mode != "cheats") return;
  const char *missing = lord_make_plan();
  if (!missing) return lord_print_plan();
  lord_event("no-plan %s", missing);
  lord_print_map();
  lord_end(1, "no-plan");
}

static void lord_game_message(int channel, PacketBox *box) {
  const char *tag = box->tag;
  if (channel == 0) {
    if (strcmp(tag, "WHO ") != 0) return;
    lord.own = packetbox_take_int(box);
    int count = packetbox_take_int(box);
    return lord_event("roster %d %d", lord.own, count);
  }
  if (channel != 1) return lord_event("channel %d %s", channel, tag);
  if (!strcmp(tag, "MAP ")) return lord_on_map(box);
  if (!strcmp(tag, "SLDR")) return lord_take_castles(box);
  if (!strcmp(tag, "ARST")) {
    lord.list_open = true;
    return;
  }
  if (!strcmp(tag, "ARMY")) return lord_take_armies(box);
  if (!strcmp(tag, "MOVE")) return lord_on_move();
  if (!strcmp(tag, "WTCH")) return lord_on_watch();
  if (!strcmp(tag, "FITE")) return lord_on_fight(box);
  if (!strcmp(tag, "FITO")) return lord_event("fito %d", packetbox_take_int(box));
  if (!strcmp(tag, "ADED")) return lord_event("aded %d", packetbox_take_int(box));
  if (!strcmp(tag, "DONE")) return lord_on_done(packetbox_take_int(box));
  if (!strcmp(tag, "QUIT")) return lord_event("quit %d", packetbox_take_int(box));
  if (!strcmp(tag, "PONG")) {
    lord.pongs++;
    return;
  }
  if (!strcmp(tag, "TALK")) {
    int who = packetbox_take_int(box);
    char text[LORD_TEXT_SIZE];
    packetbox_take_string(box, text, sizeof text);
    return lord_event("talk %d %s", who, text);
  }
  lord_event("other %s", tag);
}

// The text of a "NOTE", cleaned of bytes a terminal would act on.
static std::string lord_note_text(PacketBox *box) {
  char text[LORD_TEXT_SIZE];
  packetbox_take_string(box, text, sizeof text);
  std::string s(text);
  for (char &c : s)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  return s;
}

static void lord_lobby_message(const uint8_t *bytes, size_t length) {
  std::string tag(reinterpret_cast<const char *>(bytes), 4);
  if (tag == "AUTH") {
    lord_send_raw("AUTH", lord.name.c_str());
    lord.asked_ms = lord_now();
    return;
  }
  if (tag == "AUOK") {
    if (lord.role == "stranger") {
      lord_event("auok %u", lord_now() - lord.asked_ms);
      return lord_end(0, "answered");
    }
    lord_event("auok");
    lord_send_raw("LIST", nullptr);
    PacketBox *box = packetbox_new("PLAY");
    if (box) packetbox_add_string(box, lord.game.c_str());
    return lord_send_box(0, box);
  }
  PacketBox *box = packetbox_parse(bytes, static_cast<int>(length));
  if (!box) return;
  if (!strcmp(box->tag, "NOTE")) {
    std::string text = lord_note_text(box);
    if (lord.role == "stranger") {
      lord_event("note %u %s", lord_now() - lord.asked_ms, text.c_str());
      lord_end(0, "answered");
    } else {
      lord_event("note %s", text.c_str());
    }
  } else if (!strcmp(box->tag, "REDY") && lord.role == "lord") {
    lord.playing = true;
    lord_event("redy %d", packetbox_take_int(box));
    if (lord.mode == "no-roster") {
      lord.flooding = true;
      lord.flood_at_ms = lord_now() + lord.flood_delay_ms;
    } else {
      lord_send_bare(0, "WHO ");
    }
  }
  packetbox_free(box);
}

static void lord_received(const ENetEvent &event) {
  const uint8_t *bytes = event.packet->data;
  size_t length = event.packet->dataLength;
  if (length < 5) return;
  if (!lord.playing || event.channelID == 0) {
    // After "REDY" only the roster on channel 0 belongs to the game.
    bool roster = lord.playing && memcmp(bytes, "WHO \0", 5) == 0;
    if (!roster) return lord_lobby_message(bytes, length);
  }
  PacketBox *box = packetbox_parse(bytes, static_cast<int>(length));
  if (!box) return lord_event("unparsed %zu bytes", length);
  lord_game_message(event.channelID, box);
  packetbox_free(box);
}

static void lord_disconnected() {
  if (lord.mode == "flood" || lord.mode == "no-roster")
    lord_event("disconnected after %d sent, %d pongs", lord.flood_sent, lord.pongs);
  else
    lord_event("disconnected");
  bool expected = lord.role == "lord" && (lord.mode == "flood" || lord.mode == "no-roster");
  lord_end(expected ? 0 : 1, "disconnected");
}

// Services the connection until no event is pending (waiting up to wait_ms for the first).
static void lord_service(uint32_t wait_ms) {
  ENetEvent event;
  while (!lord.ended && enet_host_service(lord.host, &event, wait_ms) > 0) {
    wait_ms = 0;
    if (event.type == ENET_EVENT_TYPE_CONNECT) {
      lord.connected = true;
    } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
      lord_disconnected();
    } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
      lord_received(event);
      enet_packet_destroy(event.packet);
    }
  }
}

static void lord_run() {
  while (!lord.ended) {
    lord_service(lord.flooding || lord.late_stream ? 1 : 5);
    if (lord.ended) break;
    if (!lord.connected && lord_now() > LORD_CONNECT_MS) {
      lord_event("no-connection");
      return lord_end(1, "no-connection");
    }
    if (lord_now() > lord.deadline_ms) return lord_end(3, "time");
    lord_flood_batch();
    lord_late_orders();
  }
}

// ---------------------------------------------------------------- start

static int lord_usage() {
  fprintf(stderr,
          "usage: kestmoor-scripted-lord [OPTIONS] lord NAME GAME MODE\n"
          "       kestmoor-scripted-lord [OPTIONS] stranger NAME\n"
          "MODE: done, flood, no-roster or cheats\n"
          "  --port P        the lobby server's port on 127.0.0.1 (default %d)\n"
          "  --seconds S     gives up after S seconds (default 120)\n"
          "  --moves N       ends after the Nth MOVE\n"
          "  --count N       messages a flood sends at most (default %d, no-roster %d)\n"
          "  --delay-ms MS   no-roster: waits MS after REDY before flooding (default 1000)\n",
          LORD_DEFAULT_PORT, LORD_FLOOD_DEFAULT, LORD_PACED_DEFAULT);
  return 2;
}

// Reads the options and words; false on a bad command line.
static bool lord_parse(int argc, char **argv, int *port) {
  std::vector<std::string> words;
  uint32_t seconds = 120;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--port" && has_value) *port = atoi(argv[++i]);
    else if (arg == "--seconds" && has_value) seconds = static_cast<uint32_t>(atoi(argv[++i]));
    else if (arg == "--moves" && has_value) lord.moves_wanted = atoi(argv[++i]);
    else if (arg == "--count" && has_value) lord.flood_count = atoi(argv[++i]);
    else if (arg == "--delay-ms" && has_value) lord.flood_delay_ms = static_cast<uint32_t>(atoi(argv[++i]));
    else if (arg.rfind("--", 0) == 0) return false;
    else words.push_back(arg);
  }
  lord.deadline_ms = seconds * 1000;
  if (words.size() == 2 && words[0] == "stranger") {
    lord.role = words[0];
    lord.name = words[1];
    return true;
  }
  if (words.size() != 4 || words[0] != "lord") return false;
  lord.role = words[0];
  lord.name = words[1];
  lord.game = words[2];
  lord.mode = words[3];
  return lord.mode == "done" || lord.mode == "flood" || lord.mode == "no-roster" || lord.mode == "cheats";
}

int main(int argc, char **argv) {
  lord.flood_count = -1;
  lord.flood_delay_ms = 1000;
  int port = LORD_DEFAULT_PORT;
  if (!lord_parse(argc, argv, &port) || port <= 0 || port > 65535) return lord_usage();
  if (lord.flood_count < 0) lord.flood_count = lord.mode == "no-roster" ? LORD_PACED_DEFAULT : LORD_FLOOD_DEFAULT;
  if (enet_initialize() != 0) return 1;
  lord.start_ms = enet_time_get();
  lord.host = enet_host_create(nullptr, 1, LORD_CHANNELS, 0, 0);
  ENetAddress address;
  enet_address_set_host(&address, "127.0.0.1");
  address.port = static_cast<enet_uint16>(port);
  lord.peer = lord.host ? enet_host_connect(lord.host, &address, LORD_CHANNELS, 0) : nullptr;
  if (!lord.peer) {
    lord_event("no-connection");
    return 1;
  }
  lord_run();
  // Says goodbye, so the server hears of the end at once.
  if (lord.connected && lord.peer->state == ENET_PEER_STATE_CONNECTED) enet_peer_disconnect_now(lord.peer, 0);
  enet_host_flush(lord.host);
  enet_host_destroy(lord.host);
  enet_deinitialize();
  return lord.status;
}
