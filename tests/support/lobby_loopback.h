// Lobby test helpers: a real ENet connection between two hosts on
// 127.0.0.1 (the far end stands in for the lobby server), crafted lobby
// packets, and a reader for the dialog library's built-in font.
#pragma once

#include <allegro.h>
#include <enet/enet.h>

#include <cstdint>
#include <string>
#include <vector>

struct LoopbackPair {
  ENetHost *server;     // bound to 127.0.0.1 on a port the system picks
  ENetHost *client;     // the game's side
  ENetPeer *to_server;  // the client's peer: what the lobby sends to
  ENetPeer *to_client;  // the server's peer for the client
};

struct ReceivedPacket {
  int channel;
  bool reliable;
  std::string bytes;
};

// Connects a fresh pair; false when the connection did not come up.
bool loopback_open(LoopbackPair *pair);
void loopback_close(LoopbackPair *pair);
// Flushes the client and collects what the server end receives: until
// `expect` packets came (and 30 ms more, for extra ones) or wait_ms passed:
// never longer, so a game that sends nothing gives a short list at once.
std::vector<ReceivedPacket> loopback_server_receive(LoopbackPair *pair, size_t expect, int wait_ms);
// Services the server end for wait_ms; true when it saw the client disconnect.
bool loopback_server_saw_disconnect(LoopbackPair *pair, int wait_ms);

// Where an ENet datagram's first command starts (past the header and its
// sent time, when flagged; hosts here use no checksum), or 0 when the bytes
// are too short to hold a command.
size_t loopback_first_command(const void *data, size_t length);
// True when an ENet datagram's first command is a CONNECT (a client's
// first datagram and each of its resends hold that command alone).
bool loopback_datagram_is_connect(const void *data, size_t length);

// A network packet holding the bytes, as the lobby's handlers receive it.
ENetPacket *lobby_packet(const std::string &bytes);
// The packed bytes of a record built by the caller (the record is freed).
struct PacketBox;
std::string lobby_box_bytes(PacketBox *box);

// The text the built-in 8x8 font shows from (x, y) in ink colour fg, one
// cell each for n cells; '?' where no glyph matches, ' ' for a cell
// without ink. Only the glyph rows first_row to last_row are compared (a
// list marks its selected item with dotted lines over rows 0 and 7).
std::string test_read_gui_text(BITMAP *bmp, int x, int y, int n, int fg, int first_row = 0,
                               int last_row = 7);
