// A stand-in for the lobby server's relay, on 127.0.0.1: the game's
// net_host and server_peer are connected to it, the test sends the game
// messages on any channel and reads back what the game sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PacketBox;

struct TestNetMessage {
  int channel;
  std::string tag;
  std::vector<int32_t> ints;          // in the sender's order of adding
  std::vector<std::string> strings;  // likewise
  int length;                         // bytes on the wire
};

// Connects net_host/server_peer to a fresh relay; false when that failed.
bool test_net_open();
// Destroys both ends and clears net_host and server_peer.
void test_net_close();
// The relay sends the packed box on the channel (the box is freed).
void test_net_send(int channel, PacketBox *box);
// The relay sends raw bytes on the channel.
void test_net_send_bytes(int channel, const std::vector<uint8_t> &bytes);
// Flushes the game's queue and gathers what the relay got, waiting up to
// timeout_ms for at least `at_least` messages (0: only what is there); fewer
// than `at_least` fails the test, saying what came.
std::vector<TestNetMessage> test_net_collect(int at_least = 0, int timeout_ms = 200);
// The relay drops the connection; the game sees a disconnect when it polls.
void test_net_drop();
// Runs the relay's service for a moment so that its packets leave.
void test_net_flush();

// A relay that acts while the game runs: each step waits its delay, then
// sends the bytes on the channel, drops the connection, or holds Esc down.
struct TestNetStep {
  int delay_ms;
  int channel;
  std::vector<uint8_t> bytes;
  bool drop = false;
  bool hold_esc = false;
};
// The packed bytes of the box (freed).
std::vector<uint8_t> test_box_bytes(PacketBox *box);
// Plays the steps on a thread of its own; the game must not touch the relay
// until test_net_script_join has returned.
void test_net_script(std::vector<TestNetStep> steps);
void test_net_script_join();
// True once the script has played every step.
bool test_net_script_done();

// A box with the tag and the integers, added in order.
PacketBox *test_box(const char *tag, const std::vector<int32_t> &ints);
// Packs and parses the box (freed), giving it as a receiver would see it.
PacketBox *test_box_received(PacketBox *box);

// Freezes time() at t seconds; 0 lets it run with the wall clock again.
void test_time_set(long t);
