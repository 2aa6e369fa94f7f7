#include "net_loopback.h"

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <allegro.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "shell/game_state.h"
#include "shell/packetbox.h"
#include "test_support.h"

static ENetHost *relay_host = nullptr;
static ENetPeer *relay_peer = nullptr;
static bool enet_started = false;

bool test_net_open() {
  test_watchdog_start();
  // Tears down any earlier pair so repeated opens start fresh.
  test_net_close();
  if (!enet_started) {
    if (enet_initialize() != 0) return false;
    enet_started = true;
  }
  ENetAddress address;
  enet_address_set_host(&address, "127.0.0.1");
  address.port = 0;
  relay_host = enet_host_create(&address, 4, NET_CHANNEL_COUNT, 0, 0);
  if (!relay_host) return false;
  net_host = enet_host_create(nullptr, 1, NET_CHANNEL_COUNT, 5, 5);
  if (!net_host) return false;
  ENetAddress target;
  enet_address_set_host(&target, "127.0.0.1");
  target.port = relay_host->address.port;
  server_peer = enet_host_connect(net_host, &target, NET_CHANNEL_COUNT, 0);
  if (!server_peer) return false;
  bool game_connected = false;
  // Each try services each host for up to 1 ms, so the 400 tries wait at most about 0.8 s.
  for (int i = 0; i < 400 && (!game_connected || !relay_peer); i++) {
    ENetEvent event;
    if (enet_host_service(net_host, &event, 1) > 0 && event.type == ENET_EVENT_TYPE_CONNECT) {
      game_connected = true;
    }
    if (enet_host_service(relay_host, &event, 1) > 0 && event.type == ENET_EVENT_TYPE_CONNECT) {
      relay_peer = event.peer;
    }
  }
  if (!game_connected || !relay_peer) {
    ADD_FAILURE() << "the relay on 127.0.0.1 and the game did not connect within 400 tries";
  }
  return game_connected && relay_peer;
}

void test_net_script_join();

void test_net_close() {
  // Joined first so a script step never sends through a host about to be destroyed.
  test_net_script_join();
  if (net_host) enet_host_destroy(net_host);
  if (relay_host) enet_host_destroy(relay_host);
  net_host = nullptr;
  server_peer = nullptr;
  relay_host = nullptr;
  relay_peer = nullptr;
}

void test_net_flush() {
  if (!relay_host) return;
  enet_host_flush(relay_host);
}

void test_net_send_bytes(int channel, const std::vector<uint8_t> &bytes) {
  if (!relay_peer) return;
  ENetPacket *packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
  enet_peer_send(relay_peer, static_cast<enet_uint8>(channel), packet);
  // Flushed at once so the game can receive without the relay being serviced.
  enet_host_flush(relay_host);
}

void test_net_send(int channel, PacketBox *box) { test_net_send_bytes(channel, test_box_bytes(box)); }

static TestNetMessage test_net_decode(int channel, ENetPacket *packet) {
  TestNetMessage m;
  m.channel = channel;
  m.length = static_cast<int>(packet->dataLength);
  PacketBox *box = packetbox_parse(packet->data, m.length);
  if (!box) {
    m.tag = "<unparsed>";
    return m;
  }
  m.tag = std::string(box->tag, strnlen(box->tag, 4));
  for (PacketField *f = box->fields; f; f = f->next) {
    // Int fields are copied as numbers; any other type is taken as a C string.
    if (f->type == PACKET_FIELD_INT) m.ints.push_back(*static_cast<int32_t *>(f->value));
    else m.strings.push_back(static_cast<const char *>(f->value));
  }
  packetbox_free(box);
  return m;
}

std::vector<TestNetMessage> test_net_collect(int at_least, int timeout_ms) {
  std::vector<TestNetMessage> out;
  if (!relay_host) return out;
  // waited counts rounds, and each round services with 1 ms waits until no event comes, so it
  // tracks milliseconds only roughly.
  for (int waited = 0; waited <= timeout_ms; waited++) {
    if (net_host) enet_host_flush(net_host);
    ENetEvent event;
    while (enet_host_service(relay_host, &event, 1) > 0) {
      if (event.type != ENET_EVENT_TYPE_RECEIVE) continue;
      out.push_back(test_net_decode(event.channelID, event.packet));
      enet_packet_destroy(event.packet);
    }
    if (at_least > 0 && static_cast<int>(out.size()) >= at_least) break;
    // With at_least 0 it listens for 21 rounds, catching whatever the game sends unprompted.
    if (at_least == 0 && waited >= 20) break;
  }
  if (static_cast<int>(out.size()) < at_least) {
    std::string tags;
    for (const TestNetMessage &m : out) tags += " \"" + m.tag + "\"";
    ADD_FAILURE() << "the relay waited " << timeout_ms << " ms for " << at_least
                  << " messages from the game and got " << out.size() << ":" << tags;
  }
  return out;
}

void test_net_drop() {
  if (!relay_peer) return;
  // Disconnects at once without waiting for the game's answer; nulling relay_peer makes later
  // sends and drops return early.
  enet_peer_disconnect_now(relay_peer, 0);
  enet_host_flush(relay_host);
  relay_peer = nullptr;
}

std::vector<uint8_t> test_box_bytes(PacketBox *box) {
  packetbox_pack(box);
  std::vector<uint8_t> bytes(box->data, box->data + box->length);
  packetbox_free(box);
  return bytes;
}

// Never destroyed: a program may end while its script still runs.
static std::thread *script_thread = nullptr;
static std::atomic<bool> script_done{true};

void test_net_script(std::vector<TestNetStep> steps) {
  test_net_script_join();
  script_done = false;
  // steps is copied into the thread, so the caller's vector may go away.
  script_thread = new std::thread([steps]() {
    for (const TestNetStep &step : steps) {
      std::this_thread::sleep_for(std::chrono::milliseconds(step.delay_ms));
      // Each step does one thing, with drop checked first; a hold_esc step sets key[KEY_ESC] and
      // leaves it set, as if the key were held.
      if (step.drop) test_net_drop();
      else if (step.hold_esc) key[KEY_ESC] = 1;
      else test_net_send_bytes(step.channel, step.bytes);
    }
    // Set only after the last step, so test_net_script_done tells a test that the whole script
    // ran.
    script_done = true;
  });
}

void test_net_script_join() {
  if (!script_thread) return;
  script_thread->join();
  delete script_thread;
  script_thread = nullptr;
}

bool test_net_script_done() { return script_done; }

PacketBox *test_box(const char *tag, const std::vector<int32_t> &ints) {
  PacketBox *box = packetbox_new(tag);
  for (int32_t v : ints) packetbox_add_int(box, v, 8);
  return box;
}

PacketBox *test_box_received(PacketBox *box) {
  packetbox_pack(box);
  // Packs and then parses the record, giving the box a handler would get from the wire; the
  // original is freed, and the result is null if parsing fails.
  PacketBox *parsed = packetbox_parse(box->data, box->length);
  packetbox_free(box);
  return parsed;
}

// time() for the game code of a test program that sets the clock.
static long frozen_time = 0;

void test_time_set(long t) { frozen_time = t; }

// With C linkage this definition takes the place of the C library's time() in the test program; a
// frozen_time of 0 means the real clock is used.
extern "C" time_t time(time_t *out) {
  time_t now;
  if (frozen_time != 0) {
    now = static_cast<time_t>(frozen_time);
  } else {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    now = ts.tv_sec;
  }
  if (out) *out = now;
  return now;
}
