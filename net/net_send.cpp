/*
 * Builds the host's in-game messages and passes each to net_send_box, which sends and frees it.
 * The one-message senders go out on CHANNEL_GAME, while the castle and army syncs build a separate
 * box for each joined lord and send it on that lord's number, leaving out what that lord may not
 * see. send_move and send_watch also move the host_orders state of net_sync: "MOVE" opens the
 * turn's orders, and the turn's first "WTCH" starts the late-order grace.
 */
#include "net/net_send.h"

#include "net/net_sync.h"
#include "net/net_wire.h"
#include "shell/game_state.h"
#include "shell/packetbox.h"
#include "world/army.h"
#include "world/map.h"

// A fresh box for the tag, or null when there is nobody to send to.
static PacketBox *box_for(const char *tag) {
  // Without server_peer no box is allocated, so every sender below returns before adding anything.
  if (!server_peer) return nullptr;
  return packetbox_new(tag);
}

static void send_tag_only(const char *tag) { net_send_box(box_for(tag), CHANNEL_GAME); }

static void send_tag_lord(const char *tag, int lord) {
  PacketBox *box = box_for(tag);
  if (!box) return;
  packetbox_add_int(box, lord, 2);
  net_send_box(box, CHANNEL_GAME);
}

// The lords of the game, kept within the lords table.
static int game_lord_count() {
  // Keeps the loops over lords 1 to count inside the table: a negative count gives no lords, and
  // one above MAX_LORDS is cut to it.
  if (lord_count < 0) return 0;
  return lord_count > MAX_LORDS ? MAX_LORDS : lord_count;
}

void send_move() {
  send_tag_only("MOVE");
  watching = FLAG_CLEAR;
  int pending = 0;
  for (int lord = 1; lord <= game_lord_count(); lord++) {
    lords[lord].done = FLAG_CLEAR;
    // Lords that quit are not pending; host_done and host_quit count this down as the others
    // answer.
    if (!lords[lord].quit) pending++;
  }
  lords_pending = pending;
  host_orders_open();
}

void send_done() {
  send_tag_only("DONE");
  if (local_lord >= 0 && local_lord <= MAX_LORDS) lords[local_lord].done = FLAG_SET;
}

void send_done_for(int lord) { send_tag_lord("DONE", lord); }
void send_quit(int lord) { send_tag_lord("QUIT", lord); }
void send_pong(int lord) { send_tag_lord("PONG", lord); }
void send_watch() {
  send_tag_only("WTCH");
  host_orders_watch();
}

void send_army(const Army *army) {
  if (!army) return;
  PacketBox *box = box_for("ARMY");
  if (!box) return;
  packetbox_add_int(box, army->id, 8);
  packetbox_add_int(box, army->x, 8);
  packetbox_add_int(box, army->y, 8);
  packetbox_add_int(box, army->owner, 8);
  // A single step sends troops and stationed as 0, and the closing ARMY_END ends the record loop
  // of client_armies on the receiver.
  packetbox_add_int(box, 0, 8);
  packetbox_add_int(box, 0, 8);
  packetbox_add_int(box, ARMY_END, 0);
  net_send_box(box, CHANNEL_GAME);
}

void send_fight(const Army *army, int defender, int defender_troops) {
  if (!army) return;
  PacketBox *box = box_for("FITE");
  if (!box) return;
  packetbox_add_int(box, army->x, 8);
  packetbox_add_int(box, army->y, 8);
  packetbox_add_int(box, army->owner, 2);
  packetbox_add_int(box, army->troops, 32);
  packetbox_add_int(box, defender, 2);
  packetbox_add_int(box, defender_troops, 32);
  net_send_box(box, CHANNEL_GAME);
}

void send_fight_over(int defender_troops) {
  PacketBox *box = box_for("FITO");
  if (!box) return;
  packetbox_add_int(box, defender_troops, 32);
  net_send_box(box, CHANNEL_GAME);
}

void send_army_removed(const Army *army) {
  if (!army) return;
  PacketBox *box = box_for("ADED");
  if (!box) return;
  packetbox_add_int(box, army->id, 8);
  net_send_box(box, CHANNEL_GAME);
}

static void add_castle(PacketBox *box, const Castle *castle, int receiver) {
  bool own = castle->owner == receiver;
  packetbox_add_int(box, castle->owner, 2);
  packetbox_add_int(box, castle->x, 8);
  packetbox_add_int(box, castle->y, 8);
  // Only the castle's owner gets its troops and levy; every other lord gets 0 in both fields.
  packetbox_add_int(box, own ? castle->troops : 0, own ? 32 : 0);
  packetbox_add_int(box, own ? castle->levy : 0, own ? 8 : 0);
}

void send_castles(const Castle *only) {
  const Castle *list = only;
  if (!only) {
    if (!current_map) return;
    list = current_map->castles;
  }
  // Receivers run from lord 2 up, and each receiver's number is used as its channel.
  for (int receiver = 2; receiver <= game_lord_count(); receiver++) {
    PacketBox *box = box_for("SLDR");
    // A null box means there is no connection, which no later receiver would have either, so the
    // whole sync stops.
    if (!box) return;
    // With only set, the step yields null, so that castle alone is written, followed by SLDR_END.
    for (const Castle *c = list; c; c = only ? nullptr : c->next) add_castle(box, c, receiver);
    packetbox_add_int(box, SLDR_END, 8);
    net_send_box(box, receiver);
  }
}

// True when the receiver may see where the army stands.
static bool army_visible_to(const Army *army, int receiver) {
  // A lord always sees its own armies; other lords see one only while it stands on a grass cell of
  // the map.
  if (army->owner == receiver) return true;
  if (!map_on_map(army->x, army->y)) return false;
  return current_map->cells[army->y][army->x].terrain == TERRAIN_GRASS;
}

static void add_army(PacketBox *box, const Army *army, int receiver) {
  bool own = army->owner == receiver;
  bool seen = army_visible_to(army, receiver);
  packetbox_add_int(box, army->id, 8);
  packetbox_add_int(box, seen ? army->x : HIDDEN_POSITION, 8);
  packetbox_add_int(box, seen ? army->y : HIDDEN_POSITION, 8);
  packetbox_add_int(box, army->owner, 8);
  packetbox_add_int(box, own ? army->troops : 0, own ? 32 : 0);
  packetbox_add_int(box, own ? army->stationed : 0, own ? 32 : 0);
}

void send_armies() {
  if (!current_map) return;
  for (int receiver = 2; receiver <= game_lord_count(); receiver++) {
    // "ARST" goes first so that the receiver empties its army list before this "ARMY" refills it.
    net_send_box(box_for("ARST"), receiver);
    PacketBox *box = box_for("ARMY");
    if (!box) return;
    for (const Army *a = current_map->armies; a; a = a->next) add_army(box, a, receiver);
    packetbox_add_int(box, ARMY_END, 0);
    net_send_box(box, receiver);
  }
}
