#include "lobby/war_room.h"

#include <allegro.h>
#include <enet/enet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lobby/chat_commands.h"
#include "lobby/lobby_protocol.h"
#include "shell/game_state.h"
#include "shell/screen_updater.h"

// Where the War Room is looked for when "config.ini" names no server.
static const char *const WAR_ROOM_DEFAULT_SERVER = "192.168.1.20";
constexpr int SERVER_NAME_SIZE = 256;

constexpr int COLOUR_FIELD = 0;
constexpr int COLOUR_DARK_GREY = 2;
constexpr int COLOUR_RED = 13;
constexpr int COLOUR_WHITE = 14;
constexpr int COLOUR_BLACK = 15;

static const char *const TRYING_TEXT = " TRYING TO JOIN WAR ROOM...             ";
static const char *const FAILED_TEXT = " TRYING TO JOIN WAR ROOM... FAILED!  :( ";
static const char *const OPENING_TEXT =
    "Welcome to the War Room!\n\nFor help, type \"/help\"\n\n";

BITMAP *war_room_canvas = nullptr;
char war_room_input[LOBBY_INPUT_BUFFER_SIZE];
char *war_room_log = nullptr;
WarRoomUser *war_room_users = nullptr;
int32_t war_room_user_count = 0;
int32_t war_room_result = WAR_ROOM_RUNNING;
char war_room_name[LOBBY_NAME_BUFFER_SIZE];
DIALOG *war_room_dialog = nullptr;

// The lobby screen; copied at every visit so that the text box starts unscrolled.
static const DIALOG LOBBY_DIALOG[LOBBY_DIALOG_SIZE] = {
    {d_clear_proc, 0, 0, 0, 0, COLOUR_BLACK, COLOUR_FIELD, 0, 0, 0, 0, nullptr, nullptr, nullptr},
    {d_list_proc, 236, 0, 96, 192, COLOUR_BLACK, COLOUR_WHITE, 0, 0, 0, 0,
     reinterpret_cast<void *>(war_room_user_getter), nullptr, nullptr},
    {d_textbox_proc, 0, 0, 236, 192, COLOUR_WHITE, COLOUR_DARK_GREY, 0, 0, 0, 0, nullptr, nullptr,
     nullptr},
    {war_room_edit_proc, 0, 192, 320, 16, COLOUR_WHITE, COLOUR_DARK_GREY, 0, 0, LOBBY_INPUT_LENGTH, 0,
     war_room_input, reinterpret_cast<void *>(war_room_line_entered), nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr},
};

void name_dialog_build(DIALOG *dialog, char *buffer, int length) {
  memset(dialog, 0, sizeof(DIALOG) * NAME_DIALOG_SIZE);
  dialog[0] = DIALOG{d_clear_proc, 0, 0, 0, 0, COLOUR_FIELD, COLOUR_FIELD, 0, 0, 0, 0,
                     nullptr, nullptr, nullptr};
  dialog[1] = DIALOG{d_edit_proc, 176 - 4 * length, 84, 8 * length + 16, 8, COLOUR_WHITE,
                     COLOUR_BLACK, 0, 0, length, 0, buffer, nullptr, nullptr};
  dialog[2] = DIALOG{d_text_proc, 128 - 4 * length, 84, 0, 0, COLOUR_WHITE, COLOUR_BLACK, 0, 0, 0, 0,
                     const_cast<char *>("NAME: "), nullptr, nullptr};
  dialog[3] = DIALOG{d_button_proc, 96, 112, 64, 16, COLOUR_WHITE, COLOUR_RED, 0, D_EXIT, 0, 0,
                     const_cast<char *>("OK"), nullptr, nullptr};
  dialog[4] = DIALOG{d_button_proc, 168, 112, 64, 16, COLOUR_WHITE, COLOUR_RED, 0, D_EXIT, 0, 0,
                     const_cast<char *>("CANCEL"), nullptr, nullptr};
}

void war_room_present() {
  BITMAP *frame = screen_updater_begin(screen_updater);
  blit(war_room_canvas, frame, 0, 0, 0, 0, LOGICAL_WIDTH, LOGICAL_HEIGHT);
  screen_updater_show(screen_updater);
}

int name_dialog(char *buffer, int length) {
  DIALOG dialog[NAME_DIALOG_SIZE];
  name_dialog_build(dialog, buffer, length);
  DIALOG_PLAYER *player = init_dialog(dialog, NAME_DIALOG_EDIT);
  clear_to_color(war_room_canvas, COLOUR_FIELD);
  show_mouse(nullptr);
  gui_set_screen(war_room_canvas);
  clear_keybuf();
  while (update_dialog(player)) war_room_present();
  show_mouse(nullptr);
  int closer = player->obj;
  shutdown_dialog(player);
  return closer == NAME_DIALOG_OK ? 1 : 0;
}

char *war_room_user_getter(int index, int *list_size) {
  if (index < 0) {
    if (list_size) *list_size = war_room_user_count;
    return nullptr;
  }
  WarRoomUser *user = war_room_users;
  for (int i = 0; user && i < index; i++) user = user->next;
  return user ? user->name : nullptr;
}

// Writes one of the connection texts over the canvas's top line and shows it.
static void war_room_show_status(const char *text) {
  textprintf_ex(war_room_canvas, game_font, 0, 0, COLOUR_WHITE, COLOUR_BLACK, "%s", text);
  war_room_present();
}

static void war_room_release_canvas() {
  destroy_bitmap(war_room_canvas);
  war_room_canvas = nullptr;
  // No dialog runs between visits; leave the engine no dangling surface.
  gui_set_screen(nullptr);
}

// Resolves the configured server; false when the name does not resolve.
static bool war_room_server_address(ENetAddress *address) {
  char server[SERVER_NAME_SIZE];
  snprintf(server, sizeof server, "%s",
           get_config_string("network", "server", WAR_ROOM_DEFAULT_SERVER));
  address->host = ENET_HOST_ANY;
  address->port = WAR_ROOM_PORT;
  return enet_address_set_host(address, server) == 0;
}

void war_room_open_connection(const ENetAddress *address) {
  // Each visit has its own host; an earlier one is never used again.
  if (net_host) {
    // Say goodbye first: the server would otherwise keep our name for the
    // old connection until it timed out, and refuse it to this visit.
    if (server_peer && server_peer->state == ENET_PEER_STATE_CONNECTED)
      enet_peer_disconnect_now(server_peer, 0);
    enet_host_destroy(net_host);
  }
  server_peer = nullptr;
  net_host = enet_host_create(nullptr, 1, NET_CHANNEL_COUNT, 5, 5);
  if (!net_host) exit(1);
  // ENet would otherwise take packets of up to 32 MB from the server.
  net_host->maximumPacketSize = WAR_ROOM_MAX_PACKET_SIZE;
  server_peer = enet_host_connect(net_host, address, NET_CHANNEL_COUNT, 0);
  if (!server_peer) exit(1);
}

// Microseconds on a clock that never jumps: whole milliseconds read at
// both ends of the wait could make it up to one short.
static long long war_room_clock_us() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

bool war_room_await_connect() {
  long long start = war_room_clock_us();
  for (;;) {
    long long left_us = WAR_ROOM_CONNECT_TIMEOUT_MS * 1000LL - (war_room_clock_us() - start);
    if (left_us <= 0) break;
    long long left_ms = left_us / 1000;
    long long slice = left_ms < WAR_ROOM_CONNECT_SLICE_MS ? left_ms : WAR_ROOM_CONNECT_SLICE_MS;
    ENetEvent event;
    int got = enet_host_service(net_host, &event, static_cast<enet_uint32>(slice));
    if (got < 0) break;
    if (got == 0) continue;
    if (event.type == ENET_EVENT_TYPE_CONNECT) return true;
    // The first event decides, as in one long wait. On a fresh host ENet
    // reports the connect before anything the server sends, so no packet
    // can come first (one would go with the failed visit); a disconnect
    // first is the server refusing.
    if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
    break;
  }
  enet_peer_reset(server_peer);
  return false;
}

// True once the server has accepted the connection within the wait.
static bool war_room_connect() {
  ENetAddress address;
  bool resolved = war_room_server_address(&address);
  if (resolved) war_room_open_connection(&address);
  war_room_show_status(TRYING_TEXT);
  rest(WAR_ROOM_CONNECT_PAUSE_MS);
  if (!resolved) return false;
  return war_room_await_connect();
}

DIALOG_PLAYER *war_room_lobby_open(DIALOG *dialog) {
  memcpy(dialog, LOBBY_DIALOG, sizeof LOBBY_DIALOG);
  static char no_log[] = "";
  war_room_log = static_cast<char *>(calloc(LOBBY_LOG_SIZE, 1));
  if (war_room_log) snprintf(war_room_log, LOBBY_LOG_SIZE, "%s", OPENING_TEXT);
  // Without memory for the log the lobby still runs, with an empty text box.
  dialog[LOBBY_TEXT_BOX].dp = war_room_log ? war_room_log : no_log;
  war_room_input[0] = '\0';
  war_room_dialog = dialog;
  DIALOG_PLAYER *player = init_dialog(dialog, LOBBY_INPUT_LINE);
  show_mouse(nullptr);
  war_room_result = WAR_ROOM_RUNNING;
  return player;
}

// Keeps the newest lines in view unless the player has taken the text box.
static void war_room_follow_log(DIALOG *text_box) {
  if (text_box->flags & D_GOTFOCUS) return;
  if (text_box->d1 > LOBBY_VISIBLE_LINES) text_box->d2 = text_box->d1 - LOBBY_VISIBLE_LINES;
}

int war_room_lobby_frame(DIALOG_PLAYER *player, DIALOG *dialog) {
  if (!update_dialog(player)) return 0;
  if (key[KEY_ESC]) return 0;
  if (war_room_result != WAR_ROOM_RUNNING) return 0;
  war_room_present();
  war_room_follow_log(&dialog[LOBBY_TEXT_BOX]);
  war_room_service();
  object_message(&dialog[LOBBY_TEXT_BOX], MSG_DRAW, 0);
  return 1;
}

int war_room_lobby_close(DIALOG_PLAYER *player) {
  shutdown_dialog(player);
  war_room_dialog = nullptr;
  free(war_room_log);
  war_room_log = nullptr;
  if (war_room_canvas) war_room_release_canvas();
  if (war_room_result == WAR_ROOM_LEAVE && net_host && server_peer) {
    enet_peer_disconnect(server_peer, 0);
    enet_host_flush(net_host);
  }
  return war_room_result - 1;
}

int war_room() {
  war_room_canvas = create_bitmap(LOGICAL_WIDTH, LOGICAL_HEIGHT);
  if (!war_room_canvas) return 0;
  gui_set_screen(war_room_canvas);
  war_room_name[0] = '\0';
  if (!name_dialog(war_room_name, LOBBY_NAME_LENGTH) || war_room_name[0] == '\0') {
    war_room_release_canvas();
    return 0;
  }
  if (!war_room_connect()) {
    war_room_show_status(FAILED_TEXT);
    war_room_release_canvas();
    readkey();
    return 0;
  }
  DIALOG dialog[LOBBY_DIALOG_SIZE];
  DIALOG_PLAYER *player = war_room_lobby_open(dialog);
  while (war_room_lobby_frame(player, dialog)) {
  }
  return war_room_lobby_close(player);
}
