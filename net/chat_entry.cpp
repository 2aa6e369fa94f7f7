/*
 * Reads a chat line on the bottom rows of the frame and routes it by role. The host announces it
 * to every joined lord through send_talk. A joined machine sends only the text to the server.
 * Either way, the line goes on this machine's message strip. A local game opens no entry.
 */
#include "net/chat_entry.h"

#include <allegro.h>

#include "net/message_ticker.h"
#include "net/net_wire.h"
#include "shell/game_state.h"
#include "shell/packetbox.h"
#include "shell/prompt.h"
#include "shell/screen_updater.h"

constexpr int CHAT_TITLE_COLOUR = 15;

void send_talk(int lord, const char *text) {
  // With no server peer, or no box made, nothing is sent, but the line still reaches the local
  // strip.
  PacketBox *box = server_peer ? packetbox_new("TALK") : nullptr;
  if (box) {
    packetbox_add_int(box, lord, 2);
    packetbox_add_string(box, text);
    net_send_box(box, CHANNEL_GAME);
  }
  message_ticker_add(lord, text);
}

// A copy of the frame last drawn, with the entry's lines cleared and titled.
static BITMAP *chat_snapshot() {
  BITMAP *snapshot = create_bitmap(LOGICAL_WIDTH, LOGICAL_HEIGHT);
  if (!snapshot) return nullptr;
  clear_to_color(snapshot, 0);
  if (screen_updater && screen_updater->target) {
    blit(screen_updater->target, snapshot, 0, 0, 0, 0, LOGICAL_WIDTH, LOGICAL_HEIGHT);
  }
  rectfill(snapshot, 0, CHAT_ENTRY_Y, LOGICAL_WIDTH - 1, LOGICAL_HEIGHT - 1, 0);
  textprintf_ex(snapshot, game_font, 0, CHAT_ENTRY_Y, CHAT_TITLE_COLOUR, 0, "SEND NET MESSAGE:");
  return snapshot;
}

void chat_entry(int lord, int key) {
  if (net_mode == NET_MODE_LOCAL) return;
  char text[TICKER_TEXT_SIZE] = {0};
  // The key's low byte is the character typed, and a lowercase letter is raised, so a press of 'q'
  // starts the line with 'Q'.
  int c = key & 0xff;
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  text[0] = static_cast<char>(c);
  // Without a snapshot the prompt still runs, over a blank field.
  BITMAP *snapshot = chat_snapshot();
  prompt_text(snapshot, text, CHAT_ENTRY_SIZE, 0, CHAT_ENTRY_Y + 8, lord + LORD_COLOUR_BASE, 0,
              "");
  if (snapshot) destroy_bitmap(snapshot);
  if (!text[0]) return;
  // The host's own lines go out and show under HOST_LORD, whatever lord was passed.
  if (net_mode == NET_MODE_HOST) {
    send_talk(HOST_LORD, text);
    return;
  }
  // A joined machine's TALK carries the text alone, with no lord number.
  PacketBox *box = server_peer ? packetbox_new("TALK") : nullptr;
  if (box) {
    packetbox_add_string(box, text);
    net_send_box(box, CHANNEL_GAME);
  }
  message_ticker_add(lord, text);
}
