#include "lobby/chat_commands.h"

#include <allegro.h>

#include <cstring>

#include "lobby/lobby_protocol.h"
#include "lobby/text_log.h"
#include "lobby/war_room.h"
#include "shell/game_state.h"
#include "shell/packetbox.h"

constexpr int CREATE_COUNT_INDEX = 8;  // just past "/CREATE "
constexpr int JOIN_NAME_INDEX = 6;     // just past "/JOIN "

int command_matches(const char *line, const char *command) {
  size_t line_length = strlen(line);
  size_t command_length = strlen(command);
  if (line_length < command_length) return 0;
  if (line_length > command_length && line[command_length] != ' ') return 0;
  for (size_t i = 0; i < command_length; i++) {
    int l = static_cast<unsigned char>(line[i]);
    int c = static_cast<unsigned char>(command[i]);
    // Only a capital's lower-case form, 32 codes up, stands in for it.
    if (l != c && l != c + 32) return 0;
  }
  return -1;
}

// The lord count asked for by "/CREATE n": 2 to 4, else the default.
static int create_lord_count(const char *line) {
  if (strlen(line) <= static_cast<size_t>(CREATE_COUNT_INDEX)) return CREATE_DEFAULT_LORDS;
  char c = line[CREATE_COUNT_INDEX];
  if (c >= '2' && c <= '4') return c - '0';
  return CREATE_DEFAULT_LORDS;
}

// The message a command line asks for; null when it asks for none.
static PacketBox *command_message(const char *line) {
  if (command_matches(line, "/QUIT") || command_matches(line, "/EXIT")) {
    war_room_result = WAR_ROOM_LEAVE;
    return nullptr;
  }
  if (command_matches(line, "/HELP")) return packetbox_new("HELP");
  if (command_matches(line, "/CREATE")) {
    PacketBox *box = packetbox_new("CREA");
    if (box) packetbox_add_int(box, create_lord_count(line), 0);
    return box;
  }
  if (command_matches(line, "/JOIN")) {
    if (strlen(line) < static_cast<size_t>(JOIN_NAME_INDEX)) return nullptr;
    PacketBox *box = packetbox_new("PLAY");
    if (box) packetbox_add_string(box, line + JOIN_NAME_INDEX);
    return box;
  }
  if (command_matches(line, "/GAMES")) return packetbox_new("GLST");
  return nullptr;
}

// Packs the record and sends it to the server; the record is freed.
static void send_box(PacketBox *box) {
  packetbox_pack(box);
  if (box->data) war_room_send_bytes(server_peer, box->data, static_cast<size_t>(box->length));
  packetbox_free(box);
}

int war_room_line_entered(DIALOG *object) {
  char *line = static_cast<char *>(object->dp);
  PacketBox *box = nullptr;
  if (line[0] == '/') {
    box = command_message(line);
  } else if (line[0] != '\0') {
    box = packetbox_new("TALK");
    if (box) packetbox_add_string(box, line);
    text_log_append(war_room_log, "Me> %s", line);
  }
  if (box) send_box(box);
  line[0] = '\0';
  object_message(object, MSG_DRAW, 0);
  return D_USED_CHAR;
}

typedef int (*LineHandler)(DIALOG *object);

int war_room_edit_proc(int msg, DIALOG *object, int c) {
  if (msg == MSG_CHAR && (c >> 8) == KEY_ENTER && object->dp2) {
    LineHandler handler = reinterpret_cast<LineHandler>(object->dp2);
    return handler(object);
  }
  return d_edit_proc(msg, object, c);
}
