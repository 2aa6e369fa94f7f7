// The War Room lobby: name prompt, connection to the lobby server, the chat
// screen, and the server's word on whether this machine hosts or joins.
#pragma once

#include <cstdint>

struct BITMAP;
struct DIALOG;
struct DIALOG_PLAYER;
typedef struct _ENetAddress ENetAddress;

constexpr int WAR_ROOM_PORT = 36927;
constexpr int WAR_ROOM_CONNECT_TIMEOUT_MS = 5000;
constexpr int WAR_ROOM_CONNECT_PAUSE_MS = 100;
// The connect's wait is serviced in slices this long: ENet resends the
// CONNECT (first after 500 ms, then doubling) only from inside a service
// call, and one call that sleeps the whole wait sends a single datagram.
// A resend goes out, and the wait ends, at most one slice late; the 500
// wake-ups of a whole wait cost nothing.
constexpr int WAR_ROOM_CONNECT_SLICE_MS = 10;
// The largest packet the client takes from the server; a larger one is
// never delivered, and ENet then drops the stalled connection. Far above
// any message of the lobby or of a game.
constexpr int WAR_ROOM_MAX_PACKET_SIZE = 65536;

constexpr int LOBBY_NAME_LENGTH = 8;
constexpr int LOBBY_USER_NAME_LENGTH = 9;
constexpr int LOBBY_INPUT_LENGTH = 200;
constexpr int LOBBY_LOG_SIZE = 5000;
constexpr int LOBBY_LOG_LIMIT = 2500;
constexpr int LOBBY_VISIBLE_LINES = 23;
constexpr int LOBBY_STRING_SIZE = 400;
// Users listed at most; a server's further names are not listed (a "JOIN"
// beyond still logs its line). Far above what the server admits.
constexpr int LOBBY_USER_LIMIT = 4096;
// The dialog library's text encoding may take four bytes a character.
constexpr int LOBBY_NAME_BUFFER_SIZE = (LOBBY_NAME_LENGTH + 1) * 4;
constexpr int LOBBY_INPUT_BUFFER_SIZE = (LOBBY_INPUT_LENGTH + 1) * 4;

constexpr int WAR_ROOM_RUNNING = 0;
constexpr int WAR_ROOM_LEAVE = 1;
constexpr int WAR_ROOM_READY_BASE = 2;

// Objects of the lobby dialog.
constexpr int LOBBY_USER_LIST = 1;
constexpr int LOBBY_TEXT_BOX = 2;
constexpr int LOBBY_INPUT_LINE = 3;
constexpr int LOBBY_DIALOG_SIZE = 5;
// Objects of the name dialog.
constexpr int NAME_DIALOG_EDIT = 1;
constexpr int NAME_DIALOG_OK = 3;
constexpr int NAME_DIALOG_SIZE = 6;

// One user of the lobby's list, newest at the head.
struct WarRoomUser {
  char name[LOBBY_USER_NAME_LENGTH + 1];
  WarRoomUser *next;
};

extern BITMAP *war_room_canvas;
extern char war_room_input[LOBBY_INPUT_BUFFER_SIZE];
extern char *war_room_log;
extern WarRoomUser *war_room_users;
extern int32_t war_room_user_count;
extern int32_t war_room_result;
// The player's name of this visit: sent to the server, and the sender whose
// echoed chat is not logged again.
extern char war_room_name[LOBBY_NAME_BUFFER_SIZE];
// The running lobby's dialog, null outside the lobby: the handlers redraw it.
extern DIALOG *war_room_dialog;

// -1 or 0: back to the title menu; 1: host the game; 2 or more: join it.
int war_room();

// Fills dialog (NAME_DIALOG_SIZE objects) with the name prompt for length.
void name_dialog_build(DIALOG *dialog, char *buffer, int length);
// 1 when OK closed the prompt, else 0.
int name_dialog(char *buffer, int length);

// The list procedure's data: a name by index, or the count for a negative index.
char *war_room_user_getter(int index, int *list_size);

// Makes a fresh client host (an earlier visit's connection is closed and its
// host destroyed) and starts connecting it to the address; the program ends
// when ENet can make neither.
void war_room_open_connection(const ENetAddress *address);

// Services the connection just opened for up to WAR_ROOM_CONNECT_TIMEOUT_MS;
// true on its connect event. Any other first event (the server refusing),
// or the end of the wait, resets the peer and gives false.
bool war_room_await_connect();

// Copies the canvas onto the updater's frame and presents it.
void war_room_present();

// The lobby itself, in three steps so that each can be driven on its own:
// the dialog (LOBBY_DIALOG_SIZE objects) set up with a fresh log and line,
// one frame (0 once the lobby has ended), and the end with the result.
DIALOG_PLAYER *war_room_lobby_open(DIALOG *dialog);
int war_room_lobby_frame(DIALOG_PLAYER *player, DIALOG *dialog);
int war_room_lobby_close(DIALOG_PLAYER *player);
