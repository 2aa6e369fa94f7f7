// Logging, sending and the small helpers every handler uses.
#include "server/lobby_server.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "shell/packetbox.h"
#include "shell/text_valid.h"

std::string clean_text(const std::string &text) {
  std::string clean = text.c_str();  // a NUL inside ends the text, as on the client
  text_make_valid(&clean[0]);
  // Control characters would break a log line or a chat line's layout.
  for (char &c : clean)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
  return clean;
}

void log_event(const char *format, ...) {
  char stamp[32];
  time_t now = time(nullptr);
  struct tm parts;
  gmtime_r(&now, &parts);
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Whatever a client sent, a log line is one line of valid text.
  printf("%s %s\n", stamp, clean_text(text).c_str());
  fflush(stdout);
}

void log_refusal(Client &client, uint32_t now_ms, const char *what) {
  bool due = !client.refusal_logged_once || now_ms - client.refusal_logged_ms >= REFUSAL_LOG_INTERVAL_MS;
  if (!due) {
    client.refusals_unlogged++;
    return;
  }
  const char *who = client.name.empty() ? "-" : client.name.c_str();
  if (client.refusals_unlogged > 0)
    log_event("refused #%llu %s: %s (and %u more dropped)", (unsigned long long)client.id, who, what,
              client.refusals_unlogged);
  else
    log_event("refused #%llu %s: %s", (unsigned long long)client.id, who, what);
  client.refusal_logged_once = true;
  client.refusal_logged_ms = now_ms;
  client.refusals_unlogged = 0;
}

static_assert(sizeof(uintptr_t) >= sizeof(uint64_t), "a packet's user data holds a client id and a flag");

// The server whose clients' backlogs are counted: ENet's free callback has no other way to it.
static LobbyServer *counted_server = nullptr;

void wire_count_for(LobbyServer *server) { counted_server = server; }

// What the packet costs in its client's backlog.
static size_t packet_cost(const ENetPacket *packet) { return packet->dataLength + PACKET_OVERHEAD_BYTES; }

// ENet frees a reliable packet once the peer has acknowledged it (or has gone): its cost leaves the
// backlog and the total, and a roster's release lets the game's messages follow on the other
// channels. Never drops anyone: ENet is in the middle of its work.
static void packet_freed(ENetPacket *packet) {
  if (!counted_server) return;
  size_t cost = packet_cost(packet);
  // The total counts it even when its client has been forgotten before ENet let it go.
  counted_server->kept_bytes = counted_server->kept_bytes > cost ? counted_server->kept_bytes - cost : 0;
  uintptr_t tag = reinterpret_cast<uintptr_t>(packet->userData);
  uint64_t id = static_cast<uint64_t>(tag >> 1);
  Client *client = find_client(*counted_server, id);
  if (!client) return;
  client->backlog_bytes = client->backlog_bytes > cost ? client->backlog_bytes - cost : 0;
  if (client->backlog_packets > 0) client->backlog_packets--;
  if (tag & 1) counted_server->rosters_arrived.push_back(id);
}

// Adds the packet's cost to the client's backlog and the total, marking the client when it is over.
static void backlog_add(Client &client, ENetPacket *packet) {
  client.backlog_bytes += packet_cost(packet);
  client.backlog_packets++;
  if (counted_server) counted_server->kept_bytes += packet_cost(packet);
  if (client.backlog_bytes <= BACKLOG_MAX_BYTES || client.backlog_over || !counted_server) return;
  client.backlog_over = true;
  counted_server->backlogged.push_back(client.id);
}

size_t client_kept_bytes(const Client &client) {
  size_t held = client.held.size() * PACKET_OVERHEAD_BYTES;
  for (size_t bytes : client.held_bytes_on) held += bytes;
  return client.backlog_bytes + held;
}

Client *kept_largest(LobbyServer &server) {
  Client *largest = nullptr;
  size_t most = 0;
  for (auto &entry : server.clients) {
    size_t kept = client_kept_bytes(*entry.second);
    if (kept <= most) continue;
    most = kept;
    largest = entry.second.get();
  }
  return largest;
}

bool send_bytes(ENetPeer *peer, uint8_t channel, const uint8_t *bytes, size_t length, bool roster) {
  Client *client = static_cast<Client *>(peer->data);
  // A client about to be dropped for its backlog is sent nothing more.
  if (client && client->backlog_over) return false;
  // The first thing a client is sent goes right after its connect event, when ENet's last
  // acknowledgement from it is its handshake's: a later one shows that it reads what reaches it.
  if (client && !client->connect_known) {
    client->connect_known = true;
    client->connect_ms = peer->lastReceiveTime;
  }
  ENetPacket *packet = enet_packet_create(bytes, length, ENET_PACKET_FLAG_RELIABLE);
  if (!packet) return false;
  if (client) {
    packet->userData = reinterpret_cast<void *>(static_cast<uintptr_t>(client->id << 1 | (roster ? 1 : 0)));
    packet->freeCallback = packet_freed;
  }
  if (enet_peer_send(peer, channel, packet) != 0) {
    packet->freeCallback = nullptr;
    enet_packet_destroy(packet);
    return false;
  }
  if (client) backlog_add(*client, packet);
  return true;
}

void send_bytes_to_all(const std::vector<ENetPeer *> &peers, const std::vector<uint8_t> &bytes) {
  for (ENetPeer *peer : peers) send_bytes(peer, 0, bytes.data(), bytes.size());
}

std::vector<uint8_t> raw_message(const char *tag, const std::vector<std::string> &parts) {
  std::vector<uint8_t> bytes(tag, tag + 4);
  bytes.push_back(0);
  for (const std::string &part : parts) {
    std::string clean = clean_text(part);
    bytes.insert(bytes.end(), clean.begin(), clean.end());
    bytes.push_back(0);
  }
  return bytes;
}

void send_note(ENetPeer *peer, const std::string &text) {
  PacketBox *box = packetbox_new("NOTE");
  if (!box) return;
  packetbox_add_string(box, clean_text(text).c_str());
  packetbox_pack(box);
  if (box->data) send_bytes(peer, 0, box->data, box->length);
  packetbox_free(box);
}

std::string message_tag(const uint8_t *bytes, size_t length) {
  if (length < 5 || bytes[4] != 0) return "";
  return std::string(reinterpret_cast<const char *>(bytes), 4);
}

std::string fold_name(const std::string &name) {
  std::string folded = name;
  for (char &c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return folded;
}

RateBucket rate_bucket(double capacity, double per_second, uint32_t now_ms) {
  RateBucket bucket;
  bucket.tokens = capacity;
  bucket.capacity = capacity;
  bucket.per_second = per_second;
  bucket.last_ms = now_ms;
  return bucket;
}

bool rate_take(RateBucket &bucket, uint32_t now_ms, double cost) {
  uint32_t elapsed = now_ms - bucket.last_ms;
  bucket.last_ms = now_ms;
  bucket.tokens += elapsed * bucket.per_second / 1000.0;
  if (bucket.tokens > bucket.capacity) bucket.tokens = bucket.capacity;
  if (bucket.tokens < cost) return false;
  bucket.tokens -= cost;
  return true;
}
