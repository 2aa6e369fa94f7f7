#include "net/net_poll.h"

#include <allegro.h>
#include <enet/enet.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "net/chat_entry.h"
#include "net/message_ticker.h"
#include "net/net_game.h"
#include "net/net_send.h"
#include "net/net_sync.h"
#include "net/net_wire.h"
#include "shell/game_state.h"
#include "shell/packetbox.h"
#include "shell/text_valid.h"
#include "world/army.h"
#include "world/map.h"

FightView fight_view;
int32_t fight_pan = 0;

constexpr int NET_IDLE_REST_MS = 10;
constexpr int ROUND_SOUND_VOLUME = 140;
constexpr int CAPTURE_SOUND_VOLUME = 50;
constexpr int SOUND_CENTRE = 128;
constexpr int SOUND_FREQUENCY = 1000;

static int32_t net_now() { return static_cast<int32_t>(time(nullptr)); }

// "WHO ": this machine's lord number, the lord count and the names.
static void handle_roster(PacketBox *box) {
  int32_t own = packetbox_take_int(box);
  int32_t count = packetbox_take_int(box);
  if (!net_lord_valid(own) || !net_lord_valid(count)) return;
  local_lord = own;
  lord_count = count;
  for (int i = 1; i <= count; i++) {
    packetbox_take_string(box, lords[i].name, LORD_NAME_SIZE);
    // Cleaned after the cut, which may have split a letter.
    text_make_valid(lords[i].name);
  }
}

// A lord number taken from the box, or -1 when it is no row of the table.
static int take_lord(PacketBox *box) {
  int32_t lord = packetbox_take_int(box);
  return net_lord_valid(lord) ? lord : -1;
}

// The first army of the list that the host told us about. Armies this
// machine's own orders made carry moves (the host's never do here) and ids
// from our own counter, so they are passed over.
static Army *client_find_army(int32_t id) {
  for (Army *a = current_map->armies; a; a = a->next) {
    if (a->id == id && a->moves_left == 0) return a;
  }
  return nullptr;
}

// From the host's first step on, its messages describe every army: the
// copies our own orders made would only stand in the way.
static void client_drop_own_armies() {
  if (!current_map) return;
  // Removing through the link that holds the army keeps this one pass.
  Army **link = &current_map->armies;
  while (*link) {
    if ((*link)->moves_left != 0) army_remove(link, *link);
    else link = &(*link)->next;
  }
}

// The host's armies of our list by id, made once for one "ARMY" message so
// that each of its records finds its army at once.
struct ArmyIndex {
  Army **slots;  // open addressing, at most half full
  uint32_t mask;
  uint32_t seed;  // differs from message to message: no host can aim at collisions
  int32_t listed;  // armies in the list, our own copies included
};

static uint32_t army_index_hash(const ArmyIndex *index, int32_t id) {
  uint64_t z = (static_cast<uint64_t>(index->seed) << 32) ^ static_cast<uint32_t>(id);
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<uint32_t>(z ^ (z >> 31));
}

// The slot of the id: its army's, or the empty one where it would go.
static Army **army_index_slot(const ArmyIndex *index, int32_t id) {
  uint32_t i = army_index_hash(index, id) & index->mask;
  while (index->slots[i] && index->slots[i]->id != id) i = (i + 1) & index->mask;
  return &index->slots[i];
}

// Indexes the first host army of each id, with room for the new armies that
// `records` more may add; false without memory.
static bool army_index_build(ArmyIndex *index, int records) {
  int32_t listed = 0;
  for (const Army *a = current_map->armies; a; a = a->next) listed++;
  int32_t room = NET_CLIENT_ARMY_LIMIT - listed;
  if (room < 0) room = 0;
  if (records < room) room = records;
  size_t wanted = 2 * (static_cast<size_t>(listed) + static_cast<size_t>(room));
  size_t size = 16;
  while (size < wanted) size <<= 1;
  index->slots = static_cast<Army **>(calloc(size, sizeof(Army *)));
  if (!index->slots) return false;
  index->mask = static_cast<uint32_t>(size - 1);
  index->seed = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(index->slots) >> 4) ^
                static_cast<uint32_t>(time(nullptr));
  index->listed = listed;
  for (Army *a = current_map->armies; a; a = a->next) {
    // Our own orders' copies carry moves; the host's armies never do here.
    if (a->moves_left != 0) continue;
    Army **slot = army_index_slot(index, a->id);
    if (!*slot) *slot = a;
  }
  return true;
}

// The indexed army of the id, or a new one at the head of the list while
// the list has room; null when neither.
static Army *army_index_take(ArmyIndex *index, int32_t id) {
  Army **slot = army_index_slot(index, id);
  if (*slot) return *slot;
  if (index->listed >= NET_CLIENT_ARMY_LIMIT) return nullptr;
  Army *army = army_new(&current_map->armies);
  if (!army) return nullptr;
  army->id = id;
  index->listed++;
  *slot = army;
  return army;
}

static void client_move() {
  int count = lord_count > MAX_LORDS ? MAX_LORDS : lord_count;
  for (int i = 1; i <= count; i++) lords[i].done = FLAG_CLEAR;
  move_received = FLAG_SET;
  watching = FLAG_CLEAR;
}

static void client_army_removed(PacketBox *box) {
  if (!current_map) return;
  Army *army = client_find_army(packetbox_take_int(box));
  if (army) army_remove(&current_map->armies, army);
}

static void client_fight(PacketBox *box) {
  int32_t x = packetbox_take_int(box);
  int32_t y = packetbox_take_int(box);
  int32_t attacker = packetbox_take_int(box);
  int32_t attacker_troops = packetbox_take_int(box);
  int32_t defender = packetbox_take_int(box);
  int32_t defender_troops = packetbox_take_int(box);
  if (!net_lord_valid(attacker) || !net_lord_valid(defender)) return;
  fight_view.phase = FIGHT_PHASE_FIGHTING;
  fight_view.x = x;
  fight_view.y = y;
  fight_view.attacker = attacker;
  fight_view.attacker_troops = attacker_troops;
  fight_view.defender = defender;
  fight_view.defender_troops = defender_troops;
  if (attacker_troops == 0 || defender_troops == 0) return;
  fight_pan = 255 - fight_pan;
  if (sound_poof) play_sample(sound_poof, ROUND_SOUND_VOLUME, fight_pan, SOUND_FREQUENCY, 0);
}

static void client_fight_over(PacketBox *box) {
  fight_view.phase = FIGHT_PHASE_OVER;
  fight_view.defender_troops = packetbox_take_int(box);
  if (fight_view.defender_troops == 0 && sound_ahahaa) {
    play_sample(sound_ahahaa, CAPTURE_SOUND_VOLUME, SOUND_CENTRE, SOUND_FREQUENCY, 0);
  }
}

static void client_armies(PacketBox *box) {
  if (!current_map) return;
  ArmyIndex index;
  // Six integers a record; without memory for the index the message is lost.
  if (!army_index_build(&index, net_box_ints_left(box) / 6 + 1)) return;
  for (int32_t id = packetbox_take_int(box); id != ARMY_END; id = packetbox_take_int(box)) {
    int32_t x = packetbox_take_int(box);
    int32_t y = packetbox_take_int(box);
    int32_t owner = packetbox_take_int(box);
    int32_t troops = packetbox_take_int(box);
    int32_t stationed = packetbox_take_int(box);
    if (!net_lord_valid(owner)) continue;
    Army *army = army_index_take(&index, id);
    if (!army) continue;
    army->x = x;
    army->y = y;
    army->owner = owner;
    army->troops = troops;
    army->stationed = stationed;
  }
  free(index.slots);
}

static void client_castles(PacketBox *box) {
  if (!current_map) return;
  // Five integers a record; the list ends at 99 or with the message.
  for (int left = net_box_ints_left(box); left > 0; left -= 5) {
    int32_t owner = packetbox_take_int(box);
    if (owner == SLDR_END) return;
    int32_t x = packetbox_take_int(box);
    int32_t y = packetbox_take_int(box);
    int32_t troops = packetbox_take_int(box);
    int32_t levy = packetbox_take_int(box);
    if (!net_lord_valid(owner) || !map_on_map(x, y)) continue;
    Castle *castle = current_map->cells[y][x].castle;
    if (!castle) continue;
    castle->owner = owner;
    castle->troops = troops;
    castle->levy = levy;
  }
}

static void client_talk(PacketBox *box) {
  int lord = take_lord(box);
  if (lord < 0) return;
  char text[TICKER_TEXT_SIZE];
  packetbox_take_string(box, text, sizeof text);
  text_make_valid(text);
  // Our own line comes back from the host; it is on the strip already.
  if (lord != local_lord) message_ticker_add(lord, text);
}

// A host message, on a joined machine.
static void client_dispatch(PacketBox *box) {
  lords[HOST_LORD].last_heard = net_now();
  if (net_box_is(box, "MAP ")) {
    receive_map(box);
  } else if (net_box_is(box, "MOVE")) {
    client_move();
  } else if (net_box_is(box, "PONG")) {
    int lord = take_lord(box);
    if (lord >= 0) lords[lord].last_heard = net_now();
  } else if (net_box_is(box, "WTCH")) {
    watching = FLAG_SET;
    fight_view.phase = FIGHT_PHASE_MARCHING;
    client_drop_own_armies();
  } else if (net_box_is(box, "ADED")) {
    client_army_removed(box);
  } else if (net_box_is(box, "FITE")) {
    client_fight(box);
  } else if (net_box_is(box, "FITO")) {
    client_fight_over(box);
  } else if (net_box_is(box, "ARST")) {
    if (current_map) army_list_free(&current_map->armies);
  } else if (net_box_is(box, "ARMY")) {
    client_armies(box);
  } else if (net_box_is(box, "SLDR")) {
    client_castles(box);
  } else if (net_box_is(box, "TALK")) {
    client_talk(box);
  } else if (net_box_is(box, "DONE")) {
    int lord = take_lord(box);
    if (lord >= 0) lords[lord].done = FLAG_SET;
  } else if (net_box_is(box, "QUIT")) {
    int lord = take_lord(box);
    if (lord >= 0) lords[lord].quit = FLAG_SET;
  }
}

static void host_quit(int lord) {
  Lord &l = lords[lord];
  if (l.quit) return;
  l.quit = FLAG_SET;
  if (!l.done) {
    l.done = FLAG_SET;
    lords_pending--;
  }
  send_quit(lord);
}

static void host_done(int lord) {
  Lord &l = lords[lord];
  if (l.done || l.quit) return;
  l.done = FLAG_SET;
  send_done_for(lord);
  lords_pending--;
}

// A joined lord's message, on the host; lord is its channel.
static void host_dispatch(int lord, PacketBox *box) {
  send_pong(lord);
  lords[lord].last_heard = net_now();
  if (net_box_is(box, "ASGN")) {
    apply_assignment(lord, box);
  } else if (net_box_is(box, "QUIT")) {
    host_quit(lord);
  } else if (net_box_is(box, "DONE")) {
    host_done(lord);
  } else if (net_box_is(box, "TALK")) {
    char text[TICKER_TEXT_SIZE];
    packetbox_take_string(box, text, sizeof text);
    // Cleaned before it goes on to every joined lord.
    text_make_valid(text);
    send_talk(lord, text);
  }
}

void net_dispatch(int channel, PacketBox *box) {
  if (!box) return;
  if (channel == CHANNEL_SERVER) {
    if (net_box_is(box, "WHO ")) handle_roster(box);
    return;
  }
  if (channel == CHANNEL_GAME) {
    if (net_mode == NET_MODE_CLIENT) client_dispatch(box);
    return;
  }
  if (net_mode == NET_MODE_HOST && channel > CHANNEL_GAME && channel <= lord_count &&
      channel <= MAX_LORDS) {
    host_dispatch(channel, box);
  }
}

// Parses the packet, lets it go at once, and handles what it held.
static void net_receive(int channel, ENetPacket *packet) {
  size_t size = packet->dataLength;
  int length = size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
  PacketBox *box = packetbox_parse(packet->data, length);
  enet_packet_destroy(packet);
  if (!box) return;
  printf("Received PacketBox [%p]: %s\n", static_cast<void *>(box), box->tag);
  fflush(stdout);
  net_dispatch(channel, box);
  packetbox_free(box);
}

int net_poll() {
  if (net_mode == NET_MODE_LOCAL || !net_host) {
    rest(NET_IDLE_REST_MS);
    return 0;
  }
  ENetEvent event;
  while (enet_host_service(net_host, &event, NET_SERVICE_TIMEOUT_MS) > 0) {
    if (event.type == ENET_EVENT_TYPE_DISCONNECT) connection_lost = FLAG_SET;
    else if (event.type == ENET_EVENT_TYPE_RECEIVE) net_receive(event.channelID, event.packet);
  }
  return 0;
}
