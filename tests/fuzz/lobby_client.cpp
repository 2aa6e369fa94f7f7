// Fuzz target: the War Room client's handling of whatever the lobby server
// sends, with the lobby dialog open as in a running lobby, its text box and
// user list drawn after every message. A text that Allegro cannot walk
// shows up as a hang. Input: one byte n and n bytes of the player's name,
// then events: a type byte (bits 0-1: 0 or 1 receive, 2 disconnect, 3
// connect; bits 2-4 the channel), and for a receive a 16-bit length and the
// packet's bytes.
#include <allegro.h>
#include <enet/enet.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_allegro.h"
#include "fuzz_check.h"
#include "lobby/lobby_protocol.h"
#include "lobby/war_room.h"
#include "shell/game_state.h"
#include "shell/text_valid.h"

namespace {

BITMAP *canvas = nullptr;
ENetPeer server{};  // the event's peer; only its address is used
std::vector<std::string> replies;

void check_lists() {
  int32_t n = 0;
  for (WarRoomUser *u = war_room_users; u; u = u->next) {
    if (memchr(u->name, 0, sizeof u->name) == nullptr) fuzz_fail("user name without its NUL");
    if (strlen(u->name) > static_cast<size_t>(LOBBY_USER_NAME_LENGTH)) fuzz_fail("user name too long");
    if (!text_is_valid(u->name)) fuzz_fail("user name \"%s\" is not valid UTF-8", u->name);
    n++;
  }
  if (n != war_room_user_count) fuzz_fail("%d users listed, count says %d", n, war_room_user_count);
  if (!war_room_log) fuzz_fail("the log went away");
  size_t used = strnlen(war_room_log, LOBBY_LOG_SIZE);
  if (used >= static_cast<size_t>(LOBBY_LOG_SIZE)) fuzz_fail("the log overran its %d bytes", LOBBY_LOG_SIZE);
  if (!text_is_valid(war_room_log)) fuzz_fail("the log is not valid UTF-8");
}

// The client answers "AUTH" with its name and "AUOK" with the list request,
// and nothing else.
void check_replies(const uint8_t *bytes, size_t length) {
  std::string tag;
  for (size_t i = 0; i < 4 && i < length && bytes[i]; i++) tag += static_cast<char>(bytes[i]);
  std::vector<std::string> expected;
  if (length > 4 && tag == "AUTH") expected.push_back(std::string("AUTH", 5) + war_room_name + std::string(1, '\0'));
  if (length > 4 && tag == "AUOK") expected.push_back(std::string("LIST", 5));
  if (replies != expected) fuzz_fail("%zu replies to \"%s\", %zu expected or different bytes", replies.size(),
                                     tag.c_str(), expected.size());
}

// What the lobby frame does after the service: keep the newest lines in
// view, draw the text box; the handlers drew the lists themselves.
void draw(DIALOG *dialog) {
  DIALOG *box = &dialog[LOBBY_TEXT_BOX];
  if (box->d1 > LOBBY_VISIBLE_LINES) box->d2 = box->d1 - LOBBY_VISIBLE_LINES;
  object_message(box, MSG_DRAW, 0);
  object_message(&dialog[LOBBY_USER_LIST], MSG_DRAW, 0);
}

void deliver(FuzzReader &in, DIALOG *dialog) {
  uint8_t type = in.byte();
  ENetEvent event{};
  event.peer = &server;
  event.channelID = static_cast<enet_uint8>(((type >> 2) & 7) % NET_CHANNEL_COUNT);
  const uint8_t *bytes = nullptr;
  size_t length = 0;
  switch (type & 3) {
    case 2:
      event.type = ENET_EVENT_TYPE_DISCONNECT;
      break;
    case 3:
      event.type = ENET_EVENT_TYPE_CONNECT;
      break;
    default:
      event.type = ENET_EVENT_TYPE_RECEIVE;
      length = in.take(in.u16(), &bytes);
      event.packet = enet_packet_create(bytes, length, ENET_PACKET_FLAG_RELIABLE);
      if (!event.packet) fuzz_fail("no packet");
      break;
  }
  replies.clear();
  int32_t before = war_room_result;
  war_room_handle_event(&event);
  if (event.type == ENET_EVENT_TYPE_DISCONNECT && war_room_result != WAR_ROOM_LEAVE)
    fuzz_fail("a disconnect left the result at %d", war_room_result);
  if (event.type == ENET_EVENT_TYPE_CONNECT && war_room_result != before) fuzz_fail("a connect changed the result");
  if (event.type == ENET_EVENT_TYPE_RECEIVE) check_replies(bytes, length);
  else if (!replies.empty()) fuzz_fail("an event without a packet was answered");
  draw(dialog);
  check_lists();
}

}  // namespace

// The client's replies, captured instead of queued on a connection.
extern "C" int enet_peer_send(ENetPeer *peer, enet_uint8 channel, ENetPacket *packet) {
  if (peer != &server) fuzz_fail("reply to a peer that sent nothing");
  if (channel != CHANNEL_SERVER) fuzz_fail("lobby reply on channel %d", channel);
  if (!(packet->flags & ENET_PACKET_FLAG_RELIABLE)) fuzz_fail("unreliable lobby reply");
  replies.emplace_back(reinterpret_cast<const char *>(packet->data), packet->dataLength);
  enet_packet_destroy(packet);
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_quiet_stdout();
  fuzz_allegro_start();
  canvas = create_bitmap(LOGICAL_WIDTH, LOGICAL_HEIGHT);
  gui_set_screen(canvas);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzReader in{data, size};
  // A name as the name prompt gives it: up to 8 characters of valid text.
  const uint8_t *name = nullptr;
  size_t name_length = in.take(in.byte() % (LOBBY_NAME_LENGTH + 1), &name);
  memset(war_room_name, 0, sizeof war_room_name);
  memcpy(war_room_name, name, name_length);
  text_make_valid(war_room_name);

  war_room_users_clear();
  DIALOG dialog[LOBBY_DIALOG_SIZE];
  DIALOG_PLAYER *player = war_room_lobby_open(dialog);
  draw(dialog);
  while (!in.empty()) deliver(in, dialog);
  war_room_lobby_close(player);
  war_room_users_clear();
  return 0;
}
