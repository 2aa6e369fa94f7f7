#include "lobby_loopback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "shell/packetbox.h"
#include "test_support.h"

// ENet is initialised once per process and is not deinitialised here.
static bool enet_started = false;

static void loopback_service_both(LoopbackPair *pair, ENetEvent *server_event, bool *server_seen) {
  ENetEvent event;
  // Client events are drained without waiting and any packets received are freed; only the
  // server's single event, waited for up to 1 ms, is reported.
  while (enet_host_service(pair->client, &event, 0) > 0) {
    if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
  }
  *server_seen = enet_host_service(pair->server, server_event, 1) > 0;
}

bool loopback_open(LoopbackPair *pair) {
  test_watchdog_start();
  if (!enet_started) {
    if (enet_initialize() != 0) return false;
    enet_started = true;
  }
  *pair = LoopbackPair{};
  ENetAddress address;
  enet_address_set_host(&address, "127.0.0.1");
  address.port = 0;
  pair->server = enet_host_create(&address, 4, 5, 0, 0);
  if (!pair->server) return false;
  ENetAddress server_address;
  enet_address_set_host(&server_address, "127.0.0.1");
  server_address.port = pair->server->address.port;
  pair->client = enet_host_create(nullptr, 1, 5, 5, 5);
  if (!pair->client) return false;
  pair->to_server = enet_host_connect(pair->client, &server_address, 5, 0);
  if (!pair->to_server) return false;
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
    ENetEvent event;
    bool seen = false;
    loopback_service_both(pair, &event, &seen);
    if (seen && event.type == ENET_EVENT_TYPE_CONNECT) pair->to_client = event.peer;
    // Both ends must agree: the server saw the connect, and the client's peer reached CONNECTED.
    if (pair->to_client && pair->to_server->state == ENET_PEER_STATE_CONNECTED) return true;
  }
  ADD_FAILURE() << "the stand-in server on 127.0.0.1 and the client did not connect within 3 s";
  return false;
}

void loopback_close(LoopbackPair *pair) {
  if (pair->client) enet_host_destroy(pair->client);
  if (pair->server) enet_host_destroy(pair->server);
  *pair = LoopbackPair{};
}

std::vector<ReceivedPacket> loopback_server_receive(LoopbackPair *pair, size_t expect, int wait_ms) {
  std::vector<ReceivedPacket> got;
  // Flushed first so packets the game queued before this call go out.
  enet_host_flush(pair->client);
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + std::chrono::milliseconds(wait_ms);
  bool extended = false;
  while (std::chrono::steady_clock::now() < deadline) {
    // Once the expected packets are in, a short while more catches any extra one.
    if (!extended && expect > 0 && got.size() >= expect) {
      // The deadline is replaced, not only shortened: with expect 2 and wait_ms 500, a second
      // packet at 100 ms ends the wait at about 130 ms, while expect 0 never extends it, so the
      // loop runs the whole wait_ms.
      deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
      extended = true;
    }
    ENetEvent event;
    bool seen = false;
    loopback_service_both(pair, &event, &seen);
    if (!seen || event.type != ENET_EVENT_TYPE_RECEIVE) continue;
    ReceivedPacket packet;
    packet.channel = event.channelID;
    packet.reliable = (event.packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0;
    packet.bytes.assign(reinterpret_cast<const char *>(event.packet->data), event.packet->dataLength);
    got.push_back(packet);
    enet_packet_destroy(event.packet);
  }
  return got;
}

bool loopback_server_saw_disconnect(LoopbackPair *pair, int wait_ms) {
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(wait_ms)) {
    ENetEvent event;
    bool seen = false;
    loopback_service_both(pair, &event, &seen);
    if (!seen) continue;
    if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
    if (event.type == ENET_EVENT_TYPE_DISCONNECT) return true;
  }
  return false;
}

size_t loopback_first_command(const void *data, size_t length) {
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  // The 16-bit peer ID with its flags, then the 16-bit sent time if flagged.
  if (length < 2) return 0;
  unsigned peer_id = (bytes[0] << 8) | bytes[1];
  // With the sent-time flag in the peer ID the header is 4 bytes, so a command needs at least 8;
  // without it the header is 2 bytes and 6 are needed. A real offset is never 0, so 0 marks a
  // datagram that is too short.
  size_t header = (peer_id & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? 4 : 2;
  // A command header is 4 bytes: command, channel, reliable sequence number.
  return length >= header + 4 ? header : 0;
}

bool loopback_datagram_is_connect(const void *data, size_t length) {
  size_t at = loopback_first_command(data, length);
  if (at == 0) return false;
  // The mask keeps only the bits that name the command and strips flags such as acknowledge.
  unsigned command = static_cast<const unsigned char *>(data)[at] & ENET_PROTOCOL_COMMAND_MASK;
  return command == ENET_PROTOCOL_COMMAND_CONNECT;
}

ENetPacket *lobby_packet(const std::string &bytes) {
  return enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
}

std::string lobby_box_bytes(PacketBox *box) {
  // Packs, copies and frees the record, so the caller's box must not be used afterwards.
  packetbox_pack(box);
  std::string bytes(reinterpret_cast<const char *>(box->data), box->length);
  packetbox_free(box);
  return bytes;
}

// True when the cell at (x, y) shows glyph c of the built-in font in fg.
static bool gui_cell_is_glyph(BITMAP *bmp, int x, int y, int c, int fg, int first_row, int last_row) {
  // The glyph is drawn in colour 1 on 0 into a scratch 8x8 bitmap to learn which pixels are ink.
  BITMAP *glyph = create_bitmap(8, 8);
  clear_to_color(glyph, 0);
  char text[2] = {static_cast<char>(c), 0};
  textout_ex(glyph, font, text, 0, 0, 1, -1);
  bool same = true;
  for (int gy = first_row; gy <= last_row && same; gy++) {
    for (int gx = 0; gx < 8 && same; gx++) {
      bool ink = getpixel(glyph, gx, gy) == 1;
      // Pixels past the bitmap's edge read as -1, which matches only where the glyph has no ink.
      int p = (x + gx < bmp->w && y + gy < bmp->h) ? getpixel(bmp, x + gx, y + gy) : -1;
      // Ink pixels must be fg and the others must not be, so other colours under non-ink pixels
      // still match.
      same = ink ? p == fg : p != fg;
    }
  }
  destroy_bitmap(glyph);
  return same;
}

std::string test_read_gui_text(BITMAP *bmp, int x, int y, int n, int fg, int first_row, int last_row) {
  std::string out;
  for (int i = 0; i < n; i++) {
    char found = '?';
    // Space is tried first and has no ink, so any cell without fg in the compared rows reads as '
    // '.
    for (int c = 32; c < 127; c++) {
      if (gui_cell_is_glyph(bmp, x + 8 * i, y, c, fg, first_row, last_row)) {
        found = static_cast<char>(c);
        break;
      }
    }
    out += found;
  }
  return out;
}
