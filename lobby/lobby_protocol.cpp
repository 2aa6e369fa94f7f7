#include "lobby/lobby_protocol.h"

#include <allegro.h>
#include <enet/enet.h>

#include <cstdlib>
#include <cstring>

#include "lobby/text_log.h"
#include "lobby/war_room.h"
#include "shell/game_state.h"
#include "shell/packetbox.h"
#include "shell/text_valid.h"

constexpr size_t LOBBY_HEADER_SIZE = 5;  // four tag bytes and a NUL
// Raw texts are copied this far; a log line holds no more anyway.
constexpr size_t LOBBY_RAW_TEXT_SIZE = 1024;

bool war_room_send_bytes(ENetPeer *peer, const uint8_t *bytes, size_t length) {
  if (!peer) return false;
  ENetPacket *packet = enet_packet_create(bytes, length, ENET_PACKET_FLAG_RELIABLE);
  if (!packet) return false;
  if (enet_peer_send(peer, CHANNEL_SERVER, packet) == 0) return true;
  // A packet that could not be queued still belongs to us.
  enet_packet_destroy(packet);
  return false;
}

void war_room_users_clear() {
  while (war_room_users) {
    WarRoomUser *next = war_room_users->next;
    free(war_room_users);
    war_room_users = next;
  }
  war_room_user_count = 0;
}

void war_room_user_push(const char *name, size_t length) {
  // A server that announces users for ever must not take all our memory.
  if (war_room_user_count >= LOBBY_USER_LIMIT) return;
  WarRoomUser *user = static_cast<WarRoomUser *>(calloc(1, sizeof(WarRoomUser)));
  if (!user) return;
  if (length > static_cast<size_t>(LOBBY_USER_NAME_LENGTH)) length = LOBBY_USER_NAME_LENGTH;
  memcpy(user->name, name, length);
  user->name[length] = '\0';
  // Cleaned after the cut, which may have split a letter.
  text_make_valid(user->name);
  user->next = war_room_users;
  war_room_users = user;
  war_room_user_count++;
}

bool war_room_user_remove(const char *name) {
  for (WarRoomUser **link = &war_room_users; *link; link = &(*link)->next) {
    if (strcmp((*link)->name, name) != 0) continue;
    WarRoomUser *gone = *link;
    *link = gone->next;
    free(gone);
    war_room_user_count--;
    return true;
  }
  return false;
}

// The length of the text at offset: up to its NUL or the packet's end.
static size_t raw_text_length(const ENetPacket *packet, size_t offset) {
  if (offset >= packet->dataLength) return 0;
  const void *nul = memchr(packet->data + offset, 0, packet->dataLength - offset);
  if (!nul) return packet->dataLength - offset;
  return static_cast<size_t>(static_cast<const enet_uint8 *>(nul) - (packet->data + offset));
}

// Copies the text at offset into out (cut to fit); gives its full length.
static size_t raw_text_copy(const ENetPacket *packet, size_t offset, char *out, size_t size) {
  size_t length = raw_text_length(packet, offset);
  size_t copied = length < size - 1 ? length : size - 1;
  if (copied > 0) memcpy(out, packet->data + offset, copied);
  out[copied] = '\0';
  return length;
}

static void redraw_object(int index) {
  if (war_room_dialog) object_message(&war_room_dialog[index], MSG_DRAW, 0);
}

static void redraw_lists() {
  redraw_object(LOBBY_USER_LIST);
  redraw_object(LOBBY_TEXT_BOX);
}

static void lobby_on_auth(ENetPeer *peer) {
  uint8_t reply[LOBBY_HEADER_SIZE + LOBBY_NAME_BUFFER_SIZE + 1];
  size_t name_length = strnlen(war_room_name, LOBBY_NAME_BUFFER_SIZE - 1);
  memcpy(reply, "AUTH", 4);
  reply[4] = 0;
  memcpy(reply + LOBBY_HEADER_SIZE, war_room_name, name_length);
  reply[LOBBY_HEADER_SIZE + name_length] = 0;
  war_room_send_bytes(peer, reply, LOBBY_HEADER_SIZE + name_length + 1);
}

static void lobby_on_auok(ENetPeer *peer) {
  static const uint8_t request[LOBBY_HEADER_SIZE] = {'L', 'I', 'S', 'T', 0};
  war_room_send_bytes(peer, request, sizeof request);
}

static void lobby_on_list(const ENetPacket *packet) {
  war_room_users_clear();
  // The names are pushed in the order they come, so the list runs backwards.
  size_t offset = LOBBY_HEADER_SIZE;
  while (offset < packet->dataLength && war_room_user_count < LOBBY_USER_LIMIT) {
    size_t length = raw_text_length(packet, offset);
    war_room_user_push(reinterpret_cast<const char *>(packet->data + offset), length);
    offset += length + 1;
  }
  redraw_lists();
}

static void lobby_on_join(const ENetPacket *packet) {
  char name[LOBBY_RAW_TEXT_SIZE];
  raw_text_copy(packet, LOBBY_HEADER_SIZE, name, sizeof name);
  war_room_user_push(name, strlen(name));
  text_log_append(war_room_log, "*** %s has entered.", name);
  redraw_lists();
}

static void lobby_on_talk(const ENetPacket *packet) {
  char sender[LOBBY_RAW_TEXT_SIZE];
  char text[LOBBY_RAW_TEXT_SIZE];
  size_t sender_length = raw_text_copy(packet, LOBBY_HEADER_SIZE, sender, sizeof sender);
  raw_text_copy(packet, LOBBY_HEADER_SIZE + sender_length + 1, text, sizeof text);
  // Our own line comes back from the server; it was logged when it was sent.
  if (sender_length == strlen(war_room_name) && strcmp(sender, war_room_name) == 0) return;
  text_log_append(war_room_log, "%s> %s", sender, text);
  redraw_object(LOBBY_TEXT_BOX);
}

static void lobby_on_quit(PacketBox *box) {
  char name[LOBBY_STRING_SIZE];
  packetbox_take_string(box, name, sizeof name);
  // Listed names are cleaned; the name that leaves must be too to match.
  text_make_valid(name);
  war_room_user_remove(name);
  text_log_append(war_room_log, "*** %s has left.", name);
  redraw_lists();
}

static void lobby_on_note(PacketBox *box) {
  char text[LOBBY_STRING_SIZE];
  packetbox_take_string(box, text, sizeof text);
  text_log_append(war_room_log, "*** %s", text);
}

static void lobby_on_game_list(PacketBox *box) {
  text_log_append(war_room_log, "*** Game List:");
  int games = 0;
  // A first count of 0, or none left, ends the list.
  for (int32_t first = packetbox_take_int(box); first != 0; first = packetbox_take_int(box)) {
    int32_t second = packetbox_take_int(box);
    char name[LOBBY_STRING_SIZE];
    packetbox_take_string(box, name, sizeof name);
    text_log_append(war_room_log, " %s: (%d/%d)", name, first, second);
    games++;
  }
  if (games == 0) text_log_append(war_room_log, " Empty.\n\nUse the CREATE command to make one.");
}

static void lobby_on_ready(PacketBox *box) {
  int32_t n = packetbox_take_int(box);
  // Saturate rather than overflow on a server's absurd lord number.
  if (n > INT32_MAX - WAR_ROOM_READY_BASE) war_room_result = INT32_MAX;
  else war_room_result = n + WAR_ROOM_READY_BASE;
}

typedef void (*BoxHandler)(PacketBox *box);

// Parses the packet and hands the record to the handler; nothing when it does not parse.
static void lobby_with_box(const ENetPacket *packet, BoxHandler handler) {
  PacketBox *box = packetbox_parse(packet->data, static_cast<int>(packet->dataLength));
  if (!box) return;
  handler(box);
  packetbox_free(box);
}

static void lobby_handle_packet(ENetPeer *peer, const ENetPacket *packet) {
  char tag[PACKET_TAG_SIZE] = {0};
  for (int i = 0; i < 4 && packet->data[i] != 0; i++) tag[i] = static_cast<char>(packet->data[i]);
  if (strcmp(tag, "AUTH") == 0) lobby_on_auth(peer);
  else if (strcmp(tag, "AUOK") == 0) lobby_on_auok(peer);
  else if (strcmp(tag, "LIST") == 0) lobby_on_list(packet);
  else if (strcmp(tag, "JOIN") == 0) lobby_on_join(packet);
  else if (strcmp(tag, "QUIT") == 0) lobby_with_box(packet, lobby_on_quit);
  else if (strcmp(tag, "TALK") == 0) lobby_on_talk(packet);
  else if (strcmp(tag, "NOTE") == 0) lobby_with_box(packet, lobby_on_note);
  else if (strcmp(tag, "GLST") == 0) lobby_with_box(packet, lobby_on_game_list);
  else if (strcmp(tag, "REDY") == 0) lobby_with_box(packet, lobby_on_ready);
}

void war_room_handle_event(ENetEvent *event) {
  if (event->type == ENET_EVENT_TYPE_DISCONNECT) {
    war_room_result = WAR_ROOM_LEAVE;
    return;
  }
  if (event->type != ENET_EVENT_TYPE_RECEIVE) return;
  ENetPacket *packet = event->packet;
  if (!packet) return;
  if (packet->dataLength > 4) lobby_handle_packet(event->peer, packet);
  enet_packet_destroy(packet);
}

void war_room_service() {
  if (!net_host) return;
  ENetEvent event;
  while (enet_host_service(net_host, &event, NET_SERVICE_TIMEOUT_MS) > 0) war_room_handle_event(&event);
}
