// A stand-in lobby server for the end-to-end scenarios: the real server
// cleans what it passes on, so only a stand-in can send the bytes that a
// hostile server would. It listens on 127.0.0.1 at the port given, greets
// every connection ("AUTH", then "AUOK" for the name), answers the list
// request with a user list holding a broken name and the player's, and then
// sends a chat line that is broken text. One line per event on standard
// output: "listening", "name NAME", "list sent", "talk TEXT" for every chat
// line a client sends, "disconnect". Ends on SIGTERM or SIGINT.
#include <enet/enet.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

static volatile sig_atomic_t standin_stop = 0;

static void standin_on_signal(int) { standin_stop = 1; }

// A lead byte 0xFF and seven continuation bytes.
static const std::string HOSTILE = std::string("\xFF") + std::string(7, '\x8D');

static void standin_send(ENetPeer *peer, const std::string &bytes) {
  ENetPacket *packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
  if (packet && enet_peer_send(peer, 0, packet) < 0) enet_packet_destroy(packet);
}

// Four tag bytes, a NUL, then each part with its NUL.
static std::string standin_raw(const char *tag, std::initializer_list<std::string> parts) {
  std::string bytes(tag, 4);
  bytes += '\0';
  for (const std::string &part : parts) bytes += part + '\0';
  return bytes;
}

// The text of a "TALK" record from a client: tag, NUL, one string field.
static std::string standin_talk_text(const ENetPacket *packet) {
  const enet_uint8 *d = packet->data;
  size_t n = packet->dataLength;
  if (n < 9 || d[5] != 2) return "?";
  std::string text;
  for (size_t i = 8; i < n && d[i] != 0; i++) text += static_cast<char>(d[i]);
  return text;
}

static void standin_receive(ENetPeer *peer, const ENetPacket *packet, std::string *name) {
  std::string bytes(reinterpret_cast<const char *>(packet->data), packet->dataLength);
  if (bytes.compare(0, 5, std::string("AUTH\0", 5)) == 0) {
    *name = bytes.substr(5, bytes.find('\0', 5) - 5);
    printf("name %s\n", name->c_str());
    standin_send(peer, standin_raw("AUOK", {}));
  } else if (bytes == std::string("LIST\0", 5)) {
    standin_send(peer, standin_raw("LIST", {"Eve" + HOSTILE, *name}));
    standin_send(peer, standin_raw("TALK", {"Eve", "hi " + HOSTILE + " there"}));
    printf("list sent\n");
  } else if (bytes.compare(0, 5, std::string("TALK\0", 5)) == 0) {
    printf("talk %s\n", standin_talk_text(packet).c_str());
  }
  fflush(stdout);
}

int main(int argc, char **argv) {
  if (argc != 2 || enet_initialize() != 0) {
    fprintf(stderr, "usage: lobby_standin PORT\n");
    return 2;
  }
  signal(SIGTERM, standin_on_signal);
  signal(SIGINT, standin_on_signal);
  ENetAddress address;
  enet_address_set_host(&address, "127.0.0.1");
  address.port = static_cast<enet_uint16>(atoi(argv[1]));
  ENetHost *host = enet_host_create(&address, 4, 5, 0, 0);
  if (!host) {
    printf("cannot listen\n");
    return 1;
  }
  printf("listening\n");
  fflush(stdout);
  std::string name;
  while (!standin_stop) {
    ENetEvent event;
    if (enet_host_service(host, &event, 10) <= 0) continue;
    if (event.type == ENET_EVENT_TYPE_CONNECT) {
      standin_send(event.peer, standin_raw("AUTH", {}));
    } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
      standin_receive(event.peer, event.packet, &name);
      enet_packet_destroy(event.packet);
    } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
      printf("disconnect\n");
      fflush(stdout);
    }
  }
  enet_host_destroy(host);
  enet_deinitialize();
  return 0;
}
