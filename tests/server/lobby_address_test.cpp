// What one address may take of the server, its handshakes, the lines logged about it, and a reader
// that does not keep up with what it is sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/enet_datagrams.h"
#include "lobby_fixture.h"
#include "udp_proxy.h"

namespace {

// The most the server's peak memory may grow while one reader is flooded; the server under test is
// built as this program is.
#ifdef __SANITIZE_ADDRESS__
constexpr long GROWTH_MAX_KB = 48 * 1024;
#else
constexpr long GROWTH_MAX_KB = 12 * 1024;
#endif

// Connects that come together from the address, before any has finished its handshake, then finish
// them: the server answers each with "AUTH", but each past what the address may have with a disconnect.
void expect_connects_at_once(TestNet &net, const std::string &from, int count, int taken) {
  TestClient &together = net_half_open(net, "together from " + from, from, count);
  net_pump_for(net, 100);  // the server has them all before any answer is read
  together.quiet = false;
  net_pump_for(net, 500);
  int answers = 0;
  for (const Received &got : together.inbox) answers += show(got.bytes) == show(raw("AUTH"));
  EXPECT_EQ(answers, taken) << from;
  EXPECT_EQ(together.disconnected, count > taken) << from;
}

TEST_F(LobbyServerTest, SixteenConnectionsFromOneAddressThenOthersStillGetIn) {
  start();
  std::vector<TestClient *> house;
  for (int i = 0; i < 16; i++) house.push_back(&login("u" + std::to_string(i)));
  settle();
  // The 17th from the same address is not answered: nobody hears of it, and it costs no handshake.
  TestClient &extra = net_try_connect(net, "17th", "", 1000);
  EXPECT_FALSE(extra.connected);
  net_drop(net, extra);
  EXPECT_TRUE(server_log_has(*server, "127.0.0.1: connection refused: its address has as many connections as it may"));
  EXPECT_EQ(server_log(*server).find("connect #17 "), std::string::npos) << server_log(*server);
  // Seventeen that came together are all answered, and the 17th closed once its handshake is done.
  expect_connects_at_once(net, "127.0.0.9", 17, 16);
  // Another address gets in at once.
  Bytes list;
  TestClient &other = login("other", &list, "", 3000, "127.0.0.2");
  EXPECT_EQ(list_names(list).size(), 17u);
  EXPECT_TRUE(server_log_has(*server, "connect #33 127.0.0.2:"));
  // The sixteen heard of the newcomer, never of the one closed.
  net_pump_for(net, 150);
  for (TestClient *each : house) {
    ASSERT_EQ(each->inbox.size(), 1u) << each->label;
    EXPECT_EQ(show(each->inbox.front().bytes), show(raw("JOIN", {"other"}))) << each->label;
  }
  // Once one of the sixteen has gone, here let go while its name is asked for, its address may
  // connect again.
  house[0]->quiet = true;
  login("U0", nullptr, "taker", 7000, "127.0.0.2");
  EXPECT_TRUE(server_log_has(*server, "dropped #1 u0: silent for "));
  TestClient &again = login("again");
  expect_message(other, 0, box("QUIT", {S("u0")}));
  expect_message(other, 0, raw("JOIN", {"U0"}));
  expect_message(other, 0, raw("JOIN", {"again"}));
  EXPECT_FALSE(again.disconnected);
}

// Connects from the address and waits for the "AUTH"; the client, which gets nothing else.
TestClient &asked_for_a_name(TestNet &net, const std::string &label, const std::string &from) {
  TestClient &client = net_connect(net, label, 5, from);
  Received got;
  net_next(net, client, got, 3000, "AUTH");
  EXPECT_EQ(show(got.bytes), show(raw("AUTH"))) << label;
  return client;
}

TEST_F(LobbyServerTest, NewConnectionsAndNamesFromOneAddress16AtOnceThenOneASecond) {
  start();
  TestClient &watcher = login("watcher", nullptr, "", 3000, "127.0.0.3");
  settle();
  // Churn: 16 come, take a fresh name and leave at once; the 17th right behind them is closed at once.
  for (int i = 0; i < 16; i++) {
    TestClient &churn = asked_for_a_name(net, "c" + std::to_string(i), "127.0.0.2");
    net_send(churn, 0, raw("AUTH", {churn.label}));
    expect_message(churn, 0, raw("AUOK"));
    net_drop(net, churn);
  }
  TestClient &over = net_try_connect(net, "c16", "127.0.0.2", 400);
  EXPECT_FALSE(over.connected);
  net_drop(net, over);  // ENet would try again, and get in once the rate has room
  EXPECT_TRUE(server_log_has(*server, "127.0.0.2: connection refused: its address is over its rate of new connections"));
  // About a second later, one more, and no more: what the address has spent is not forgotten while
  // it has no connection.
  net_pump_for(net, 1100);
  TestClient &next = asked_for_a_name(net, "c17", "127.0.0.2");
  net_send(next, 0, raw("AUTH", {"c17"}));
  expect_message(next, 0, raw("AUOK"));
  TestClient &right_behind = net_try_connect(net, "c18", "127.0.0.2", 400);
  EXPECT_FALSE(right_behind.connected);
  net_drop(net, right_behind);

  // Names: 16 connections come and wait; 2 s later all take a name, and a 17th name right behind
  // them is refused, although its connection was within the rate.
  std::vector<TestClient *> house;
  for (int i = 0; i < 16; i++) house.push_back(&asked_for_a_name(net, "h" + std::to_string(i), "127.0.0.4"));
  net_pump_for(net, 2200);
  for (TestClient *each : house) {
    net_send(*each, 0, raw("AUTH", {each->label}));
    expect_message(*each, 0, raw("AUOK"));
  }
  net_drop(net, *house[0]);
  TestClient &late = asked_for_a_name(net, "h16", "127.0.0.4");
  net_send(late, 0, raw("AUTH", {"h16"}));
  expect_note(late, "Too many new names from your address just now");
  expect_note(late, "closes in 5 seconds");

  // The others heard of the names taken, and of nothing else.
  std::vector<std::string> expected;
  for (int i = 0; i < 16; i++) {
    expected.push_back(show(raw("JOIN", {"c" + std::to_string(i)})));
    expected.push_back(show(box("QUIT", {S("c" + std::to_string(i))})));
  }
  expected.push_back(show(raw("JOIN", {"c17"})));
  for (int i = 0; i < 16; i++) expected.push_back(show(raw("JOIN", {"h" + std::to_string(i)})));
  expected.push_back(show(box("QUIT", {S("h0")})));
  net_pump_for(net, 200);
  std::vector<std::string> news;
  for (const Received &got : watcher.inbox) news.push_back(show(got.bytes));
  EXPECT_EQ(news, expected);
  // A newcomer from another address gets in at once.
  uint64_t asked = harness_now_ms();
  login("newcomer", nullptr, "", 3000, "127.0.0.5");
  EXPECT_LT(harness_now_ms() - asked, 500u);
}

TEST_F(LobbyServerTest, AddressRatesFollowTheirOptions) {
  start({"--address-burst", "2", "--address-rate", "4"});
  expect_connects_at_once(net, "127.0.0.2", 3, 2);
  // 4 a second: the burst of 2 is full again 600 ms later, and the next after it waits a quarter second
  // (ENet tries again after half a second).
  net_pump_for(net, 100);
  for (const char *label : {"d", "e", "f"}) {
    TestClient &client = net_try_connect(net, label, "127.0.0.2", 300);
    EXPECT_EQ(client.connected, std::string(label) != "f") << label;
    net_drop(net, client);
  }
}

TEST_F(LobbyServerTest, HalfOpenConnectsFromAVictimsAddressSitInSlotsAndHoldNothing) {
  start();
  // 64 connects that never finish their handshake, from the address a player then connects from.
  uint64_t sent = harness_now_ms();
  TestClient &forged = net_half_open(net, "forged", "127.0.0.6", 64);
  net_pump_for(net, 100);
  login("victim", nullptr, "", 3000, "127.0.0.6");
  // With slots free, they are not let go: the server's answer to each is sent again 0.5, 1.5 and
  // 3.5 s after its connect while its handshake is open.
  net_datagrams(net, forged, static_cast<int>(1200 - std::min<uint64_t>(1200, harness_now_ms() - sent)));
  EXPECT_GE(net_datagrams(net, forged, 2800), 64);
  EXPECT_EQ(server_log(*server).find("let go"), std::string::npos) << server_log(*server);

  // A handshake finished 5 s late, past ENet's shortest time-out, is taken: a slow link is no forger.
  TestClient &slow = net_half_open(net, "slow", "127.0.0.7", 1);
  net_pump_for(net, 5000);
  slow.quiet = false;
  expect_message(slow, 0, raw("AUTH"));
  EXPECT_TRUE(server_log_has(*server, " 127.0.0.7:"));
}

TEST_F(LobbyServerTest, NamedUsersFromOneAddressAreLimited) {
  start({"--users-per-address", "3"});
  TestClient &ann = login("ann");
  login("bob");
  TestClient &cy = login("cy");
  TestClient &dee = refused_login("dee", "Too many players from your address: at most 3 at once");
  EXPECT_TRUE(net_wait_disconnect(net, dee, 8000));
  for (const Received &got : dee.inbox) EXPECT_NE(tag_of(got.bytes), "AUOK");
  TestClient &eve = login("eve", nullptr, "", 3000, "127.0.0.2");
  settle();
  expect_users(eve, {"ann", "bob", "cy", "eve"});

  // A player of that address coming back under its quiet old name gets in: the old share is its own.
  cy.quiet = true;
  login("cy", nullptr, "cy again", 7000);
  // One who leaves makes room for another.
  net_drop(net, ann);
  EXPECT_TRUE(server_log_has(*server, "disconnect #1 ann"));
  login("fay");
  settle();
  expect_users(eve, {"bob", "eve", "cy", "fay"});
}

TEST_F(LobbyServerTest, EightGamesFromOneAddressWaitingOrStarted) {
  start();
  std::vector<TestClient *> makers;
  for (int i = 0; i < 10; i++) makers.push_back(&login("m" + std::to_string(i)));
  TestClient &guest = login("guest", nullptr, "", 3000, "127.0.0.2");
  settle();
  for (int i = 0; i < 8; i++) {
    net_send(*makers[i], 0, box("CREA", {I(2)}));
    expect_note(*makers[i], "waiting");
  }
  // m0's game starts: a started game still counts for its maker's address.
  net_send(guest, 0, box("PLAY", {S("m0")}));
  expect_note(guest, "You joined the game m0");
  expect_message(guest, 0, box("REDY", {I(1)}));
  settle();
  for (int i : {8, 9}) {
    net_send(*makers[i], 0, box("CREA", {I(2)}));
    expect_note(*makers[i], "Too many games from your address: at most 8 at once");
  }
  TestClient &stranger = login("stranger", nullptr, "", 3000, "127.0.0.3");
  net_send(stranger, 0, box("CREA", {I(3)}));
  expect_note(stranger, "waiting");
  // A waiting game closed by its maker's leaving frees its share; so does a started game's end.
  net_drop(net, *makers[1]);
  EXPECT_TRUE(server_log_has(*server, "game ended 'm1': its maker left before the start"));
  settle();
  net_send(*makers[8], 0, box("CREA", {I(2)}));
  expect_note(*makers[8], "Your game m8 for 2 lords is waiting");
  net_send(*makers[9], 0, box("CREA", {I(2)}));
  expect_note(*makers[9], "Too many games from your address");
  net_drop(net, *makers[0]);
  EXPECT_TRUE(server_log_has(*server, "game ended 'm0': its host m0 left"));
  net_send(*makers[9], 0, box("CREA", {I(2)}));
  expect_note(*makers[9], "Your game m9 for 2 lords is waiting");
}

// Sends the request again and again without waiting for anything: unsequenced packets need no
// acknowledgement, so the sender need not read its socket at all.
void flood_requests(TestClient &client, int count) {
  const Bytes request = box("GLST");
  for (int i = 0; i < count; i++) {
    ENetPacket *packet = enet_packet_create(request.data(), request.size(), ENET_PACKET_FLAG_UNSEQUENCED);
    if (enet_peer_send(client.peer, 0, packet) != 0) enet_packet_destroy(packet);
    if (i % 100 == 99) enet_host_flush(client.host);
  }
  enet_host_flush(client.host);
}

TEST_F(LobbyServerTest, ReaderThatDoesNotKeepUpIsDroppedAndTheServerStaysSmall) {
  start();
  TestClient &ann = login("ann");
  TestClient &bob = login("bob");
  TestClient &slow = login("slow");
  settle();
  long before_kb = server_status_kb(*server, "VmHWM");
  // It acknowledges once a second, far slower than the answers to its requests come.
  slow.service_every_ms = 1000;
  for (int round = 0; round < 30 && !slow.disconnected; round++) {
    flood_requests(slow, 5000);
    net_send(round % 2 ? ann : bob, 0, box("TALK", {S("line " + std::to_string(round))}));
    net_pump_for(net, 100);
  }
  net_pump_for(net, 500);
  // 150000 answers kept for it would be tens of megabytes (about 40 MB, and 200 MB under the address
  // sanitizer, whose freed blocks wait in quarantine); its 2 MiB and ENet's records are a few.
  long after_kb = server_status_kb(*server, "VmHWM");
  printf("server peak memory: %ld kB before the flood, %ld kB after\n", before_kb, after_kb);
  EXPECT_LT(after_kb - before_kb, GROWTH_MAX_KB) << "peak memory grew from " << before_kb << " kB to " << after_kb << " kB";
  EXPECT_TRUE(server_log_has(*server, "dropped #3 slow: ", 5000));
  EXPECT_TRUE(server_log_has(*server, "packets sent and not acknowledged, above 2097152"));
  // Each packet counts 128 bytes besides its own, so a flood of small answers is cut off within
  // 2 MiB / 128 = 16384 packets.
  std::string log = server_log(*server);
  size_t in = log.find(" bytes in ", log.find("dropped #3 slow: "));
  ASSERT_NE(in, std::string::npos) << log;
  long packets = atol(log.c_str() + in + strlen(" bytes in "));
  EXPECT_GT(packets, 0);
  EXPECT_LE(packets, 16384);
  EXPECT_TRUE(net_wait_disconnect(net, slow, 3000));
  // The War Room goes on for everyone else (once ann may talk again).
  Received got;
  do {
    ASSERT_TRUE(net_next(net, ann, got, 3000, "the news that slow has left"));
  } while (show(got.bytes) != show(box("QUIT", {S("slow")})));
  net_pump_for(net, 1100);
  net_send(ann, 0, box("TALK", {S("still here")}));
  do {
    ASSERT_TRUE(net_next(net, bob, got, 3000, "ann's line"));
  } while (show(got.bytes) != show(raw("TALK", {"ann", "still here"})));
  EXPECT_FALSE(ann.disconnected);
  EXPECT_FALSE(bob.disconnected);
}

// ---- a forger: ENet's datagrams built by hand from protocol.h on a raw socket ----

// What the server sent in one datagram: the forger's own peer id from its header, its sent time,
// and the first VERIFY_CONNECT in it.
struct Answer {
  uint16_t peer_id = 0;
  uint16_t sent_time = 0;
  ENetProtocolVerifyConnect verify{};
};

// A raw UDP socket on a loopback address that sends what ENet would, or would not, and reads what
// the server answers without ENet.
struct Forger {
  int fd = -1;
  sockaddr_in server{};
  uint16_t port = 0;
  std::map<uint32_t, Answer> verified;  // the first VERIFY_CONNECT to each connect id
  std::vector<uint16_t> disconnects;    // the peer ids the server sent a DISCONNECT to
  int reliable = 0;                     // datagrams with a reliable message, such as "AUTH"
  int datagrams = 0;
  ~Forger() {
    if (fd >= 0) close(fd);
  }
};

// A forger on the address and port (0: any) sending to the server's port on 127.0.0.1.
std::unique_ptr<Forger> forger_open(int server_port, const std::string &from, uint16_t port = 0) {
  auto forger = std::make_unique<Forger>();
  forger->fd = socket(AF_INET, SOCK_DGRAM, 0);
  // Room for the server's answers to thousands of connects, each sent again while its handshake is open.
  int size = 8 << 20;
  if (setsockopt(forger->fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
    setsockopt(forger->fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  socklen_t length = sizeof local;
  if (bind(forger->fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
      getsockname(forger->fd, reinterpret_cast<sockaddr *>(&local), &length) != 0)
    throw HarnessTimeout("no forger socket on " + from);
  forger->port = ntohs(local.sin_port);
  forger->server.sin_family = AF_INET;
  forger->server.sin_port = htons(static_cast<uint16_t>(server_port));
  inet_pton(AF_INET, "127.0.0.1", &forger->server.sin_addr);
  return forger;
}

void forger_send(Forger &forger, const Bytes &datagram) {
  sendto(forger.fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&forger.server),
         sizeof forger.server);
}

template <typename T>
void append(Bytes &bytes, const T &part) {
  const uint8_t *raw_part = reinterpret_cast<const uint8_t *>(&part);
  bytes.insert(bytes.end(), raw_part, raw_part + sizeof part);
}

// A CONNECT as ENet 1.3 sends it, with the connect id and the sender's own peer id given.
Bytes connect_datagram(uint32_t connect_id, uint16_t outgoing_peer_id) {
  return enet_connect_datagram(outgoing_peer_id, 0xFF, connect_id, static_cast<uint32_t>(harness_now_ms()));
}

// The header of a datagram to the server's peer that sent the answer: its slot and session.
Bytes header_to(const Answer &answer) {
  uint16_t peer_id = static_cast<uint16_t>(ntohs(answer.verify.outgoingPeerID) |
                                           (answer.verify.outgoingSessionID << ENET_PROTOCOL_HEADER_SESSION_SHIFT &
                                            ENET_PROTOCOL_HEADER_SESSION_MASK));
  uint16_t wire = htons(peer_id);
  Bytes bytes;
  append(bytes, wire);  // no sent time
  return bytes;
}

// The acknowledgement of the server's VERIFY_CONNECT, naming the sent time given.
Bytes ack_datagram(const Answer &answer, uint16_t received_sent_time) {
  ENetProtocolAcknowledge ack;
  ack.header.command = ENET_PROTOCOL_COMMAND_ACKNOWLEDGE;
  ack.header.channelID = 0xFF;
  ack.header.reliableSequenceNumber = answer.verify.header.reliableSequenceNumber;
  ack.receivedReliableSequenceNumber = answer.verify.header.reliableSequenceNumber;
  ack.receivedSentTime = htons(received_sent_time);
  Bytes bytes = header_to(answer);
  append(bytes, ack);
  return bytes;
}

// A DISCONNECT to the server's peer of the answer: the sender gives up its handshake.
Bytes disconnect_datagram(const Answer &answer) {
  ENetProtocolDisconnect disconnect;
  disconnect.header.command = ENET_PROTOCOL_COMMAND_DISCONNECT;
  disconnect.header.channelID = 0xFF;
  disconnect.header.reliableSequenceNumber = 0;
  disconnect.data = 0;
  Bytes bytes = header_to(answer);
  append(bytes, disconnect);
  return bytes;
}

// The size of the command at the bytes, with its data; 0 for one this reader does not know, or cut short.
size_t command_size(const uint8_t *bytes, size_t length) {
  switch (bytes[0] & ENET_PROTOCOL_COMMAND_MASK) {
    case ENET_PROTOCOL_COMMAND_ACKNOWLEDGE: return sizeof(ENetProtocolAcknowledge);
    case ENET_PROTOCOL_COMMAND_VERIFY_CONNECT: return sizeof(ENetProtocolVerifyConnect);
    case ENET_PROTOCOL_COMMAND_DISCONNECT: return sizeof(ENetProtocolDisconnect);
    case ENET_PROTOCOL_COMMAND_PING: return sizeof(ENetProtocolPing);
    case ENET_PROTOCOL_COMMAND_BANDWIDTH_LIMIT: return sizeof(ENetProtocolBandwidthLimit);
    case ENET_PROTOCOL_COMMAND_THROTTLE_CONFIGURE: return sizeof(ENetProtocolThrottleConfigure);
    case ENET_PROTOCOL_COMMAND_SEND_RELIABLE: {
      if (length < sizeof(ENetProtocolSendReliable)) return 0;
      uint16_t data = static_cast<uint16_t>(bytes[offsetof(ENetProtocolSendReliable, dataLength)] << 8 |
                                            bytes[offsetof(ENetProtocolSendReliable, dataLength) + 1]);
      return sizeof(ENetProtocolSendReliable) + data;
    }
    default: return 0;
  }
}

// Takes one datagram from the server.
void forger_take(Forger &forger, const uint8_t *bytes, size_t length) {
  forger.datagrams++;
  if (length < 2) return;
  uint16_t peer_id = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  size_t at = peer_id & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME ? 4 : 2;
  if (length < at) return;
  Answer answer;
  answer.peer_id = peer_id & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
  if (at == 4) answer.sent_time = static_cast<uint16_t>(bytes[2] << 8 | bytes[3]);
  bool reliable = false;
  while (at + sizeof(ENetProtocolCommandHeader) <= length) {
    size_t size = command_size(bytes + at, length - at);
    if (size == 0 || at + size > length) break;
    uint8_t command = bytes[at] & ENET_PROTOCOL_COMMAND_MASK;
    if (command == ENET_PROTOCOL_COMMAND_VERIFY_CONNECT) {
      memcpy(&answer.verify, bytes + at, sizeof answer.verify);
      uint32_t id = answer.verify.connectID;
      forger.verified.emplace(id, answer);
    }
    if (command == ENET_PROTOCOL_COMMAND_DISCONNECT) forger.disconnects.push_back(answer.peer_id);
    reliable |= command == ENET_PROTOCOL_COMMAND_SEND_RELIABLE;
    at += size;
  }
  forger.reliable += reliable;
}

// Reads what comes to the forger for the time (0: what is there now).
void forger_read(Forger &forger, int ms) {
  uint64_t end = harness_now_ms() + static_cast<uint64_t>(ms);
  for (;;) {
    uint8_t buffer[4096];
    ssize_t got;
    while ((got = recv(forger.fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
      forger_take(forger, buffer, static_cast<size_t>(got));
    uint64_t now = harness_now_ms();
    if (now >= end) return;
    pollfd waiting{forger.fd, POLLIN, 0};
    poll(&waiting, 1, static_cast<int>(std::min<uint64_t>(5, end - now)));
  }
}

// Sends connects with the ids first_id on and the peer ids first_peer_id on, a few at a time, until
// the server has answered count of them or 20 s have passed; how many it answered.
int forger_fill(Forger &forger, int count, uint32_t first_id, uint16_t first_peer_id = 0) {
  forger_read(forger, 0);
  size_t before = forger.verified.size();
  int sent = 0;
  uint64_t end = harness_now_ms() + 20000;
  for (;;) {
    int answered = static_cast<int>(forger.verified.size() - before);
    if (answered >= count || harness_now_ms() >= end) return answered;
    // The server's socket holds a few hundred datagrams; no more are on their way at once.
    for (; sent < count && sent - answered < 128; sent++)
      forger_send(forger, connect_datagram(first_id + static_cast<uint32_t>(sent),
                                           static_cast<uint16_t>((first_peer_id + sent) % 4095)));
    forger_read(forger, 1);
  }
}

// The numbers written just before each place the text appears in the log, added up.
long counted_before(const std::string &log, const std::string &text) {
  long total = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
    size_t start = at;
    while (start > 0 && isdigit(static_cast<unsigned char>(log[start - 1]))) start--;
    total += atol(log.c_str() + start);
  }
  return total;
}

// How many times the text appears in the text.
int occurrences(const std::string &text, const std::string &part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
  return count;
}

// The connections from the address the log says the server took.
int connections_logged(const std::string &log, const std::string &ip) {
  int count = 0;
  for (size_t at = log.find("connect #"); at != std::string::npos; at = log.find("connect #", at + 1)) {
    size_t end = log.find('\n', at);
    count += log.substr(at, end - at).find(" " + ip + ":") != std::string::npos;
  }
  return count;
}

const char *const LET_GO_LINE = "connect let go: every slot was taken and its handshake was the oldest unfinished one";
const char *const NO_SESSION_LINE = "connect not answered: its peer id would turn off the session check";
const char *const NO_SESSION_COUNT = " connects with peer id 4095 or above not answered";
const char *const ROUND_TRIP_LINE = "connection let go: its handshake's round trip was longer than its handshake";

TEST_F(LobbyServerTest, ConnectsThatFindEverySlotTakenLetTheOldestUnfinishedHandshakesGo) {
  start();
  // A player whose handshake took 200 ms, so that a look saw it unfinished; connected, it stays.
  TestClient &slow = net_half_open(net, "slow player", "127.0.0.20", 1);
  net_pump_for(net, 200);
  slow.quiet = false;
  expect_message(slow, 0, raw("AUTH"));
  // Half-open connects take the 4094 other slots of the 4095: 4000 from one source, 94 from another.
  auto first = forger_open(server->port, "127.0.0.21");
  auto second = forger_open(server->port, "127.0.0.22");
  ASSERT_EQ(forger_fill(*first, 4000, 0), 4000);
  ASSERT_EQ(forger_fill(*second, 94, 0), 94);
  net_pump_for(net, 100);  // looks see them all
  forger_read(*first, 0);
  // While a slot was free, nothing was let go.
  EXPECT_TRUE(first->disconnects.empty());
  EXPECT_TRUE(second->disconnects.empty());
  // 50 newer connects from the first source take the slots of its 50 oldest, which hear of it.
  ASSERT_EQ(forger_fill(*first, 50, 4000, 4000), 50);
  net_pump_for(net, 100);
  // 50 from a third source take the next 50 oldest: never the newer ones in the lowest slots, nor
  // their own, newest of all.
  auto third = forger_open(server->port, "127.0.0.23");
  ASSERT_EQ(forger_fill(*third, 50, 0), 50);
  // Repeats of a connect in its slot make no room: ENet ignores them.
  for (int i = 0; i < 5; i++) forger_send(*first, connect_datagram(3000, 3000));
  net_pump_for(net, 300);
  forger_read(*first, 0);
  forger_read(*second, 0);
  forger_read(*third, 0);
  std::set<uint16_t> oldest;
  for (uint16_t id = 0; id < 100; id++) oldest.insert(id);
  EXPECT_EQ(first->disconnects.size(), 100u);
  EXPECT_EQ(std::set<uint16_t>(first->disconnects.begin(), first->disconnects.end()), oldest);
  EXPECT_TRUE(second->disconnects.empty());
  EXPECT_TRUE(third->disconnects.empty());
  // A player gets in at once, and the slow one is still there.
  login("newcomer", nullptr, "", 3000, "127.0.0.24");
  EXPECT_FALSE(slow.disconnected);
  EXPECT_TRUE(server_log_has(*server, std::string("127.0.0.21: ") + LET_GO_LINE));
  std::string log = server_log(*server);
  EXPECT_EQ(log.find("127.0.0.22: connect let go"), std::string::npos) << log;
  EXPECT_EQ(log.find("127.0.0.23: connect let go"), std::string::npos) << log;
}

TEST_F(LobbyServerTest, AHandshakeLetGoForANewerConnectIsToldWithin500Ms) {
  start();
  auto proxy = proxy_start(server->port, {0, 0}, {0, 0}, 1, 40);
  TestNet link;
  link.port = proxy->port;
  TestClient &ghost = net_half_open(link, "ghost", "127.0.0.1", 1);
  for (uint64_t end = harness_now_ms() + 2000; proxy_passed(*proxy, false) == 0 && harness_now_ms() < end;)
    usleep(1000);
  // Its acknowledgement never arrives: it takes the answer for a connection, the server does not.
  proxy_set(*proxy, {0, 1}, {0, 0});
  ghost.quiet = false;
  for (uint64_t end = harness_now_ms() + 2000; !ghost.connected && harness_now_ms() < end;) {
    net_pump(link);
    usleep(1000);
  }
  ASSERT_TRUE(ghost.connected);
  net_pump_for(link, 100);  // a look sees its handshake, the oldest
  auto forger = forger_open(server->port, "127.0.0.41");
  ASSERT_EQ(forger_fill(*forger, 4094, 0), 4094);
  net_pump(link);
  EXPECT_FALSE(ghost.disconnected);
  // The next connect takes its slot, and it hears so at once.
  uint64_t sent = harness_now_ms();
  forger_send(*forger, connect_datagram(5000, 4094));
  for (uint64_t end = sent + 3000; !ghost.disconnected && harness_now_ms() < end;) {
    net_pump(link);
    usleep(1000);
  }
  ASSERT_TRUE(ghost.disconnected);
  EXPECT_LE(harness_now_ms() - sent, 500u);
  EXPECT_TRUE(server_log_has(*server, std::string("127.0.0.40: ") + LET_GO_LINE));
}

TEST_F(LobbyServerTest, ASlotTakenAgainBetweenTwoLooksHoldsTheNewHandshakesOwnAge) {
  // The oldest handshake has the connect id of the client that takes its slot, from its address or
  // its port, so that only both tell the two apart.
  struct Case {
    const char *forger_from, *client_from;
    bool same_port;
  } cases[] = {{"127.0.0.31", "127.0.0.31", false}, {"127.0.0.32", "127.0.0.33", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.client_from) + (c.same_port ? ", the forger's port" : ", another port"));
    if (server) server_stop(*server, SIGTERM);
    start();
    auto forger = forger_open(server->port, c.forger_from);
    ENetAddress local;
    enet_address_set_host_ip(&local, c.client_from);
    local.port = c.same_port ? forger->port : 0;
    ENetHost *host = enet_host_create(&local, 1, 5, 0, 0);
    ASSERT_NE(host, nullptr);
    ENetAddress to;
    enet_address_set_host_ip(&to, "127.0.0.1");
    to.port = static_cast<enet_uint16>(server->port);
    // Its connect is not sent yet: its id is the oldest handshake's.
    ENetPeer *peer = enet_host_connect(host, &to, 5, 0);
    uint32_t id = peer->connectID;
    forger_send(*forger, connect_datagram(id, 0));
    net_pump_for(net, 100);
    ASSERT_EQ(forger_fill(*forger, 4094, id + 1, 1), 4094);
    net_pump_for(net, 100);
    // The client's connect takes the oldest's slot at once, not at ENet's repeat half a second later;
    // another connect comes right behind it, before the client has answered, and takes the slot of
    // the next oldest.
    enet_host_flush(host);
    forger_send(*forger, connect_datagram(id + 10000, 0));
    bool asked = false;
    for (uint64_t end = harness_now_ms() + 400; !asked && harness_now_ms() < end;) {
      ENetEvent event;
      while (enet_host_service(host, &event, 1) > 0) {
        if (event.type != ENET_EVENT_TYPE_RECEIVE) continue;
        asked |= show(Bytes(event.packet->data, event.packet->data + event.packet->dataLength)) == show(raw("AUTH"));
        enet_packet_destroy(event.packet);
      }
    }
    enet_host_destroy(host);
    EXPECT_TRUE(asked) << "the client that took the slot never got in";
    forger_read(*forger, 100);
    EXPECT_EQ(std::set<uint16_t>(forger->disconnects.begin(), forger->disconnects.end()),
              (std::set<uint16_t>{0, 1}));
  }
}

TEST_F(LobbyServerTest, AHandshakeAgainInASlotSeenFreeHasItsOwnAge) {
  start();
  auto forger = forger_open(server->port, "127.0.0.35");
  forger_send(*forger, connect_datagram(7, 0));
  forger_read(*forger, 1000);
  ASSERT_EQ(forger->verified.count(7), 1u);
  // It gives up; a look sees its slot free.
  forger_send(*forger, disconnect_datagram(forger->verified[7]));
  forger_read(*forger, 100);
  // The same connect again from the same port: to ENet a new handshake, in the same slot.
  forger->verified.clear();
  forger_send(*forger, connect_datagram(7, 0));
  forger_read(*forger, 100);
  ASSERT_EQ(forger->verified.count(7), 1u);
  // Acknowledged with a round trip of about 600 ms: longer than this handshake, not than the first.
  const Answer &answer = forger->verified[7];
  forger_send(*forger, ack_datagram(answer, static_cast<uint16_t>(answer.sent_time - 500)));
  EXPECT_TRUE(server_log_has(*server, std::string("127.0.0.35: ") + ROUND_TRIP_LINE));
  forger_read(*forger, 200);
  EXPECT_EQ(forger->reliable, 0);
}

TEST_F(LobbyServerTest, ConnectsThatWouldTurnOffTheSessionCheckAreNotAnswered) {
  start();
  // A real client sends its own slot, below 4095. A connect cut short after the peer id is ENet's
  // to drop, unread.
  struct Case {
    uint16_t peer_id;
    size_t cut_to;  // 0: whole
    const char *from;
    bool answered, logged;
  } cases[] = {{0xFFF, 0, "127.0.0.50", false, true},
               {0xFFFF, 0, "127.0.0.51", false, true},
               {0xFFE, 0, "127.0.0.52", true, false},
               {0xFFF, sizeof(ENetProtocolHeader) + offsetof(ENetProtocolConnect, incomingSessionID), "127.0.0.53",
                false, false}};
  for (const Case &c : cases) {
    auto forger = forger_open(server->port, c.from);
    Bytes datagram = connect_datagram(1, c.peer_id);
    if (c.cut_to) datagram.resize(c.cut_to);
    forger_send(*forger, datagram);
    // The server's answer comes at once, and again after 0.5 s while the handshake is open.
    forger_read(*forger, 700);
    EXPECT_EQ(forger->datagrams > 0, c.answered) << c.from;
  }
  net_pump_for(net, 100);
  std::string log = server_log(*server);
  for (const Case &c : cases)
    EXPECT_EQ(log.find(std::string(c.from) + ": " + NO_SESSION_LINE) != std::string::npos, c.logged) << log;
}

// Sends a connect and acknowledges the server's answer after the wait, naming a sent time that many
// ms before the answer's own; the forger's answer.
Answer forge_handshake(Forger &forger, uint32_t id, int wait_ms, int earlier_ms) {
  forger_send(forger, connect_datagram(id, static_cast<uint16_t>(id % 4095)));
  for (uint64_t end = harness_now_ms() + 2000; !forger.verified.count(id) && harness_now_ms() < end;)
    forger_read(forger, 1);
  if (!forger.verified.count(id)) throw HarnessTimeout("the server did not answer the forger's connect");
  forger_read(forger, wait_ms);
  Answer answer = forger.verified[id];
  forger_send(forger, ack_datagram(answer, static_cast<uint16_t>(answer.sent_time - earlier_ms)));
  return answer;
}

TEST_F(LobbyServerTest, AForgedAcknowledgementIsLetGoBeforeItCountsForItsAddress) {
  start();
  // 16 handshakes acknowledged with a sent time 20 s before the answer's, half at once and half
  // 300 ms later, after looks have seen them: ENet would take 20 s for their round trip.
  auto forger = forger_open(server->port, "127.0.0.60");
  for (uint32_t id = 1; id <= 16; id++) forge_handshake(*forger, id, id % 2 ? 0 : 300, 20000);
  EXPECT_TRUE(server_log_has(*server, std::string("127.0.0.60: ") + ROUND_TRIP_LINE));
  for (uint64_t end = harness_now_ms() + 2000; forger->disconnects.size() < 16 && harness_now_ms() < end;)
    forger_read(*forger, 5);
  EXPECT_EQ(forger->disconnects.size(), 16u);
  EXPECT_EQ(forger->reliable, 0) << "a forged connection was asked for its name";
  // None counted for the address: it still makes its 16 connections at once.
  std::vector<TestClient *> house;
  for (int i = 0; i < 16; i++) house.push_back(&asked_for_a_name(net, "h" + std::to_string(i), "127.0.0.60"));
  for (TestClient *each : house) EXPECT_FALSE(each->disconnected) << each->label;
  net_pump_for(net, 1500);  // the counts held back are written
  std::string log = server_log(*server);
  EXPECT_EQ(connections_logged(log, "127.0.0.60"), 16) << log;
  EXPECT_EQ(occurrences(log, ROUND_TRIP_LINE) +
                counted_before(log, " connections with a round trip longer than their handshake let go"),
            16)
      << log;
}

TEST_F(LobbyServerTest, AHandshakesRoundTripIsHeldToTheTimeTheHandshakeExisted) {
  start();
  // Acknowledged 300 ms after the answer: a round trip of about 250 ms is taken, one of 600 ms is not.
  struct Case {
    const char *from;
    int earlier_ms;
    bool let_go;
  } cases[] = {{"127.0.0.61", -50, false}, {"127.0.0.62", 300, true}};
  for (const Case &c : cases) {
    auto forger = forger_open(server->port, c.from);
    forge_handshake(*forger, 1, 300, c.earlier_ms);
    forger_read(*forger, 300);
    EXPECT_EQ(forger->disconnects.size(), c.let_go ? 1u : 0u) << c.from;
    EXPECT_EQ(forger->reliable > 0, !c.let_go) << c.from << ": its \"AUTH\"";
    EXPECT_EQ(server_log(*server).find(std::string(c.from) + ": " + ROUND_TRIP_LINE) != std::string::npos, c.let_go)
        << server_log(*server);
  }
}

// The clients of the net that received the server's "AUTH" within the time, servicing their hosts in
// short slices; the others are still waiting.
int got_in_within(TestNet &net, const std::vector<TestClient *> &clients, int ms) {
  uint64_t end = harness_now_ms() + static_cast<uint64_t>(ms);
  auto in = [&] {
    int count = 0;
    for (TestClient *client : clients)
      count += !client->inbox.empty() && show(client->inbox.front().bytes) == show(raw("AUTH"));
    return count;
  };
  while (in() < static_cast<int>(clients.size()) && harness_now_ms() < end) {
    net_pump(net);
    usleep(1000);
  }
  return in();
}

// Connects that many clients through the proxy at once, each from an address of its own.
std::vector<TestClient *> connect_through(TestNet &link, int count) {
  std::vector<TestClient *> clients;
  for (int i = 0; i < count; i++) clients.push_back(&net_half_open(link, "client " + std::to_string(i), "127.0.0.1", 1));
  for (TestClient *client : clients) client->quiet = false;
  return clients;
}

TEST_F(LobbyServerTest, EveryConnectGetsInOverA1500MsRoundTrip) {
  start();
  auto proxy = proxy_start(server->port, {750, 0}, {750, 0}, 1, 80, 8);
  TestNet link;
  link.port = proxy->port;
  std::vector<TestClient *> clients = connect_through(link, 8);
  EXPECT_EQ(got_in_within(link, clients, 5000), 8);
  for (TestClient *client : clients) EXPECT_FALSE(client->disconnected) << client->label;
}

// A game before its connect was fixed: one 5000 ms service call for the connect, then its frames
// (short slices); whether the "AUTH" came within 15 s of the start.
bool game_like_connect(int port) {
  uint64_t start = harness_now_ms();
  ENetHost *host = enet_host_create(nullptr, 1, 5, 0, 0);
  if (!host) return false;
  ENetAddress to;
  enet_address_set_host_ip(&to, "127.0.0.1");
  to.port = static_cast<enet_uint16>(port);
  enet_host_connect(host, &to, 5, 0);
  ENetEvent event;
  bool connected = enet_host_service(host, &event, 5000) > 0 && event.type == ENET_EVENT_TYPE_CONNECT;
  bool asked = false;
  while (connected && !asked && harness_now_ms() < start + 15000) {
    while (enet_host_service(host, &event, 1) > 0) {
      if (event.type == ENET_EVENT_TYPE_DISCONNECT) connected = false;
      if (event.type != ENET_EVENT_TYPE_RECEIVE) continue;
      asked |= show(Bytes(event.packet->data, event.packet->data + event.packet->dataLength)) == show(raw("AUTH"));
      enet_packet_destroy(event.packet);
    }
  }
  enet_host_destroy(host);
  return asked;
}

TEST_F(LobbyServerTest, NineInTenConnectsGetInOverALossyLink) {
  start();
  // 300 ms each way, a fifth of the datagrams lost each way, the same losses at every run.
  constexpr uint32_t SEED = 20261216;
  constexpr int CLIENTS = 50;
  auto proxy = proxy_start(server->port, {300, 0.2}, {300, 0.2}, SEED, 100, CLIENTS);
  auto game_proxy = proxy_start(server->port, {300, 0.2}, {300, 0.2}, SEED, 150, CLIENTS);
  TestNet link;
  link.port = proxy->port;
  // Game-like clients at the same time, as a measure only.
  std::vector<std::thread> games;
  std::vector<int> game_in(CLIENTS, 0);
  for (int i = 0; i < CLIENTS; i++) games.emplace_back([&, i] { game_in[i] = game_like_connect(game_proxy->port); });
  // The others service ENet in short slices: each gets in when its connect succeeds within the 5 s
  // the game waits for it and the server's "AUTH" follows (ENet sends it again 1.8 s later, then
  // at twice the wait each time, while it is lost).
  uint64_t start = harness_now_ms();
  std::vector<TestClient *> clients = connect_through(link, CLIENTS);
  std::vector<uint64_t> connected_ms(CLIENTS, 0), asked_ms(CLIENTS, 0);
  for (bool waiting = true; waiting && harness_now_ms() < start + 15000;) {
    net_pump(link);
    usleep(1000);
    waiting = false;
    for (int i = 0; i < CLIENTS; i++) {
      const TestClient &client = *clients[i];
      uint64_t now = harness_now_ms() - start;
      if (client.connected && !connected_ms[i]) connected_ms[i] = now;
      if (!client.inbox.empty() && !asked_ms[i] && show(client.inbox.front().bytes) == show(raw("AUTH"))) asked_ms[i] = now;
      waiting |= !asked_ms[i] && (connected_ms[i] || now < 5000);
    }
  }
  for (std::thread &game : games) game.join();
  int in = 0, in_5s = 0;
  for (int i = 0; i < CLIENTS; i++) {
    in += connected_ms[i] && connected_ms[i] <= 5000 && asked_ms[i];
    in_5s += asked_ms[i] && asked_ms[i] <= 5000;
  }
  int games_in = static_cast<int>(std::count(game_in.begin(), game_in.end(), 1));
  printf("over 300 ms each way with 20%% lost, of %d clients: %d in (connected within 5 s, then asked), %d asked "
         "within 5 s; %d in of %d game-like ones (one 5000 ms service call)\n",
         CLIENTS, in, in_5s, games_in, CLIENTS);
  EXPECT_GE(in, 45);
}

TEST_F(LobbyServerTest, LinesAboutManyAddressesAreCountedNotListed) {
  start();
  // 64 addresses send 3 connects each that are not answered: 192 events, all at once.
  std::vector<std::unique_ptr<Forger>> forgers;
  for (int i = 0; i < 64; i++) forgers.push_back(forger_open(server->port, "127.0.0." + std::to_string(10 + i)));
  for (uint32_t round = 0; round < 3; round++)
    for (auto &forger : forgers) forger_send(*forger, connect_datagram(round, 0xFFF));
  // 32 lines at once; an address's next ones are counted with it, or with the other addresses' once
  // the lines of the second are spent; everything is written 2.5 s later.
  net_pump_for(net, 2500);
  std::string log = server_log(*server);
  int lines = occurrences(log, NO_SESSION_LINE);
  EXPECT_GE(lines, 32) << log;
  EXPECT_LE(lines, 34) << log;
  // A second after the 32 lines, the budget has room for about 16 lines of counts, not 32.
  int count_lines = occurrences(log, ", in the last ");
  EXPECT_GE(count_lines, 8) << log;
  EXPECT_LE(count_lines, 24) << log;
  EXPECT_GT(occurrences(log, "other addresses, lines held back: "), 0) << log;
  EXPECT_EQ(lines + counted_before(log, NO_SESSION_COUNT), 192) << log;
}

TEST_F(LobbyServerTest, AnAddressGetsALineASecondWithItsCountsHeldBack) {
  start();
  // A connect that is not answered every 50 ms for 3.2 s.
  auto forger = forger_open(server->port, "127.0.0.70");
  for (uint32_t i = 0; i < 64; i++) {
    forger_send(*forger, connect_datagram(i, 0xFFF));
    net_pump_for(net, 50);
  }
  net_pump_for(net, 1600);  // the last counts are written
  std::string log = server_log(*server);
  EXPECT_EQ(occurrences(log, std::string("127.0.0.70: ") + NO_SESSION_LINE), 1) << log;
  const std::string counts = "127.0.0.70, in the last ";
  int count_lines = 0;
  long held = 0;
  for (size_t at = log.find(counts); at != std::string::npos; at = log.find(counts, at + 1)) {
    count_lines++;
    long ms = atol(log.c_str() + at + counts.size());
    EXPECT_GE(ms, 1000) << log.substr(at, 100);
    EXPECT_LT(ms, 1500) << log.substr(at, 100);
    held += atol(log.c_str() + log.find(": ", at) + 2);
  }
  EXPECT_GE(count_lines, 3) << log;
  EXPECT_LE(count_lines, 4) << log;
  EXPECT_EQ(held, 63) << log;
}

TEST_F(LobbyServerTest, AddressesWithConnectionsKeepLinesOfTheirOwnDuringAForgedFlood) {
  start({"--per-address", "1"});
  login("player", nullptr, "", 3000, "127.0.0.5");
  // 500 forged connects a second from 100 other addresses keep the lines of addresses without
  // connections spent; halfway through, the player's second connect is over its address's count.
  std::vector<std::unique_ptr<Forger>> forgers;
  for (int i = 0; i < 100; i++) forgers.push_back(forger_open(server->port, "127.0.0." + std::to_string(100 + i)));
  uint64_t flood_start = harness_now_ms();
  for (uint32_t tick = 0; tick < 100; tick++) {
    for (uint32_t i = 0; i < 5; i++) forger_send(*forgers[(tick * 5 + i) % 100], connect_datagram(tick * 5 + i, 0xFFF));
    if (tick == 50) net_half_open(net, "second", "127.0.0.5", 1);
    usleep(10000);
  }
  // Its line is written all the same, and the forged ones stay within their budget.
  EXPECT_TRUE(server_log_has(*server, "127.0.0.5: connection refused: its address has as many connections as it may"));
  double seconds = (harness_now_ms() - flood_start) / 1000.0;
  EXPECT_LE(occurrences(server_log(*server), NO_SESSION_LINE), 32 + 16 * seconds + 2);
}

}  // namespace
