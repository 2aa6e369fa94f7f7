// The server's own handlers in this process, on a real ENet host of 127.0.0.1, where what they
// leave on a peer (its time-outs) can be read back exactly.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/lobby_server.h"
#include "shell/packetbox.h"

namespace {

// One scripted machine: its own client host and the peer it connects with.
struct Machine {
  ENetHost *host = nullptr;
  ENetPeer *peer = nullptr;
  bool quiet = false;  // not serviced, so it acknowledges nothing
  std::vector<std::string> tags;  // the tags of what it received, in order
  std::string name;     // answers "AUTH" with it and "AUOK" with "LIST", as the game does ("": it does not)
  bool forged = false;  // sends the name with its handshake's acknowledgement, then is never serviced
  bool connected = false, disconnected = false;
  uint32_t seen_ip = 0;  // where the server sees it from, through its link
  uint16_t seen_port = 0;
};

// A line between one machine and the server that holds each datagram for its delay and loses
// some, each way, as a long and lossy link does. The server sees it from an address of its own.
struct Link {
  int machine_side = -1;  // the machine sends here
  int server_side = -1;   // and the server hears it from here
  sockaddr_in machine{};
  bool machine_seen = false;
  sockaddr_in server{};
  uint32_t delay_ms = 0;
  double loss = 0;
  std::mt19937 random;
  struct Held {
    uint32_t due_ms;
    bool to_server;
    std::vector<uint8_t> bytes;
  };
  std::deque<Held> held;  // in the order due, the delay being the same for all
  int lost = 0, passed = 0;
};

// A non-blocking UDP socket bound to the address with any port; -1 when it cannot be made.
int udp_socket(const char *ip) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &local.sin_addr);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Takes what came to the socket, losing some of it and holding the rest for the link's delay.
void link_take(Link &link, int fd, bool to_server, uint32_t now_ms) {
  uint8_t buffer[4096];
  for (;;) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t got = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &length);
    if (got < 0) return;
    if (to_server) {
      link.machine = from;
      link.machine_seen = true;
    }
    if (std::uniform_real_distribution<double>(0, 1)(link.random) < link.loss) {
      link.lost++;
      continue;
    }
    link.passed++;
    link.held.push_back(Link::Held{now_ms + link.delay_ms, to_server, std::vector<uint8_t>(buffer, buffer + got)});
  }
}

// Moves the link's datagrams on: what came in, and what is due out.
void link_pump(Link &link, uint32_t now_ms) {
  link_take(link, link.machine_side, true, now_ms);
  link_take(link, link.server_side, false, now_ms);
  while (!link.held.empty() && static_cast<int32_t>(now_ms - link.held.front().due_ms) >= 0) {
    const Link::Held &due = link.held.front();
    if (due.to_server)
      sendto(link.server_side, due.bytes.data(), due.bytes.size(), 0, reinterpret_cast<const sockaddr *>(&link.server),
             sizeof link.server);
    else if (link.machine_seen)
      sendto(link.machine_side, due.bytes.data(), due.bytes.size(), 0,
             reinterpret_cast<const sockaddr *>(&link.machine), sizeof link.machine);
    link.held.pop_front();
  }
}

// The server's log lines, which go to standard output, taken while it lives; given back to the
// output should the test stop before it takes them.
struct LogCapture {
  bool taken = false;
  LogCapture() { testing::internal::CaptureStdout(); }
  std::string take() {
    taken = true;
    return testing::internal::GetCapturedStdout();
  }
  ~LogCapture() {
    if (!taken) fputs(testing::internal::GetCapturedStdout().c_str(), stdout);
  }
};

class LobbyInProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(enet_initialize(), 0);
    ENetAddress address;
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = 0;
    server.host = enet_host_create(&address, 64, LOBBY_CHANNELS, 0, 0);
    ASSERT_NE(server.host, nullptr);
    ASSERT_EQ(enet_socket_get_address(server.host->socket, &server_address), 0);
    wire_count_for(&server);
  }
  void TearDown() override {
    for (Machine &machine : machines) enet_host_destroy(machine.host);
    for (Link &link : links) {
      close(link.machine_side);
      close(link.server_side);
    }
    lobby_shutdown(server);
    wire_count_for(nullptr);
    enet_host_destroy(server.host);
    enet_deinitialize();
  }

  // The server's loop, as the program runs it, and every machine that is not quiet, for the time.
  void run_for(int ms) {
    run_until([] { return false; }, ms);
  }
  // The same until the condition holds (looked at every millisecond or so) or the time is up;
  // whether it held.
  bool run_until(const std::function<bool()> &done, int ms) {
    uint32_t end = enet_time_get() + static_cast<uint32_t>(ms);
    do {
      ENetEvent event;
      while (enet_host_service(server.host, &event, 0) > 0) {
        uint32_t now_ms = enet_time_get();
        if (event.type == ENET_EVENT_TYPE_CONNECT) lobby_connected(server, event.peer, now_ms);
        if (event.type == ENET_EVENT_TYPE_DISCONNECT) lobby_disconnected(server, event.peer);
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
          lobby_received(server, event.peer, event.channelID, event.packet->data, event.packet->dataLength, now_ms);
          enet_packet_destroy(event.packet);
        }
        lobby_settle(server);
        // ENet tells every peer its bandwidth limits, reliably, within a second of any connect or
        // disconnect: a machine that acknowledges those has shown itself. Where nobody else comes
        // or goes, a newcomer has nothing of the kind.
        if (alone) server.host->recalculateBandwidthLimits = 0;
      }
      uint32_t now_ms = enet_time_get();
      name_probes_check(server, now_ms);
      if (now_ms - server.last_sweep_ms >= SWEEP_INTERVAL_MS) {
        server.last_sweep_ms = now_ms;
        lobby_sweep(server, now_ms);
      }
      lobby_settle(server);
      for (Machine &machine : machines) service(machine);
      for (Link &link : links) link_pump(link, enet_time_get());
      if (done()) return true;
      usleep(1000);
    } while (static_cast<int32_t>(end - enet_time_get()) > 0);
    return done();
  }
  // Handles what reached the machine, answering as the game does when it has a name.
  void service(Machine &machine) {
    ENetEvent event;
    while (!machine.quiet && enet_host_service(machine.host, &event, 0) > 0) {
      if (event.type == ENET_EVENT_TYPE_DISCONNECT) machine.disconnected = true;
      if (event.type == ENET_EVENT_TYPE_CONNECT) {
        machine.connected = true;
        if (machine.forged) {
          // The handshake's acknowledgement and the name go out together, and nothing more.
          give_name(machine, machine.name);
          machine.quiet = true;
          return;
        }
      }
      if (event.type != ENET_EVENT_TYPE_RECEIVE) continue;
      std::string tag = message_tag(event.packet->data, event.packet->dataLength);
      machine.tags.push_back(tag);
      enet_packet_destroy(event.packet);
      if (machine.name.empty()) continue;
      if (tag == "AUTH") give_name(machine, machine.name);
      if (tag == "AUOK") send_raw(machine, raw_message("LIST", {}));
    }
  }
  // A machine connected to the server, asked for its name.
  Machine &connect() {
    machines.emplace_back();
    Machine &machine = machines.back();
    machine.host = enet_host_create(nullptr, 1, LOBBY_CHANNELS, 0, 0);
    machine.peer = enet_host_connect(machine.host, &server_address, LOBBY_CHANNELS, 0);
    run_for(100);
    return machine;
  }
  // A machine that connects through a new link of the delay and loss, which the server sees from
  // the address given; not waited for.
  Machine &connect_through(const std::string &server_sees, uint32_t delay_ms, double loss, uint32_t seed) {
    links.emplace_back();
    Link &link = links.back();
    link.machine_side = udp_socket("127.0.0.1");
    link.server_side = udp_socket(server_sees.c_str());
    EXPECT_GE(link.machine_side, 0);
    EXPECT_GE(link.server_side, 0) << server_sees;
    link.server.sin_family = AF_INET;
    link.server.sin_port = htons(server_address.port);
    link.server.sin_addr.s_addr = server_address.host;
    link.delay_ms = delay_ms;
    link.loss = loss;
    link.random.seed(seed);
    sockaddr_in side{};
    socklen_t length = sizeof side;
    getsockname(link.machine_side, reinterpret_cast<sockaddr *>(&side), &length);
    ENetAddress to;
    to.host = side.sin_addr.s_addr;
    to.port = ntohs(side.sin_port);
    machines.emplace_back();
    Machine &machine = machines.back();
    machine.host = enet_host_create(nullptr, 1, LOBBY_CHANNELS, 0, 0);
    machine.peer = enet_host_connect(machine.host, &to, LOBBY_CHANNELS, 0);
    sockaddr_in seen{};
    length = sizeof seen;
    getsockname(link.server_side, reinterpret_cast<sockaddr *>(&seen), &length);
    machine.seen_ip = seen.sin_addr.s_addr;
    machine.seen_port = ntohs(seen.sin_port);
    return machine;
  }
  // Sends the raw "AUTH" answer with the name.
  void give_name(Machine &machine, const std::string &name) { send_raw(machine, raw_message("AUTH", {name})); }
  void send_raw(Machine &machine, const std::vector<uint8_t> &bytes) {
    enet_peer_send(machine.peer, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
    enet_host_flush(machine.host);
  }
  // The server's client in the order of their connects; null past the last.
  Client *client_at(size_t index) {
    if (index >= server.clients.size()) return nullptr;
    auto it = server.clients.begin();
    std::advance(it, index);
    return it->second.get();
  }
  // The server's client of the machine that came through a link; null when it has none.
  Client *client_of(const Machine &machine) {
    for (auto &entry : server.clients) {
      const ENetAddress &address = entry.second->peer->address;
      if (address.host == machine.seen_ip && address.port == machine.seen_port) return entry.second.get();
    }
    return nullptr;
  }
  // The peer of the server's client holding the name.
  ENetPeer *holder_peer(const std::string &name) {
    auto held = server.names.find(fold_name(name));
    Client *holder = held == server.names.end() ? nullptr : find_client(server, held->second);
    return holder ? holder->peer : nullptr;
  }

  LobbyServer server;
  ENetAddress server_address;
  std::deque<Machine> machines;  // a deque, so that a machine stays where it is as others come
  std::deque<Link> links;
  bool alone = false;  // each machine as if nobody else came or went meanwhile
};

TEST_F(LobbyInProcessTest, AHolderThatAnsweredAProbeHasENetsOwnTimeOutsBack) {
  Machine &ann = connect();
  give_name(ann, "ann");
  run_for(100);
  ENetPeer *peer = holder_peer("ann");
  ASSERT_NE(peer, nullptr);
  Machine &asker = connect();
  // While ann answers nothing, the probe holds ENet back from dropping her before it lets her go.
  ann.quiet = true;
  give_name(asker, "ann");
  run_for(100);
  ASSERT_EQ(server.probes.size(), 1u);
  EXPECT_EQ(peer->timeoutMinimum, 7000u);
  // She answers: she keeps her name and ENet's own time-outs, the asker is refused.
  ann.quiet = false;
  run_for(500);
  EXPECT_TRUE(server.probes.empty());
  EXPECT_EQ(holder_peer("ann"), peer);
  EXPECT_EQ(peer->timeoutLimit, 32u);
  EXPECT_EQ(peer->timeoutMinimum, 5000u);
  EXPECT_EQ(peer->timeoutMaximum, 30000u);
  ASSERT_GE(asker.tags.size(), 2u);
  EXPECT_EQ(asker.tags[1], "NOTE");
}

TEST_F(LobbyInProcessTest, ConnectionThatAcknowledgesNothingIsResetAfter5SecondsOneOnALossyLinkIsNot) {
  // Machines on a link of 300 ms each way that loses 25 % each way, some answering as the game does
  // and more that only acknowledge what they are sent ("AUTH", and pings), which the War Room's
  // news does not reach; and two that send their handshake's acknowledgement (one with a name) and
  // nothing more.
  constexpr int NAMED = 10, NAMELESS = 22;
  alone = true;
  for (int i = 0; i < NAMED + NAMELESS; i++) {
    Machine &honest = connect_through("127.0.0." + std::to_string(20 + i), 300, 0.25, 1000 + i);
    honest.name = i < NAMED ? "h" + std::to_string(i) : "";
    honest.tags.push_back("#" + std::to_string(i));
  }
  Machine &forged = connect_through("127.0.0.10", 0, 0, 1);
  forged.forged = true;
  forged.name = "forged";
  Machine &nameless = connect_through("127.0.0.11", 0, 0, 2);
  nameless.forged = true;
  LogCapture capture;
  auto both_known = [&] { return client_of(forged) && client_of(nameless); };
  ASSERT_TRUE(run_until(both_known, 2000));
  uint64_t ids[2] = {client_of(forged)->id, client_of(nameless)->id};
  uint32_t connected_ms[2] = {client_of(forged)->connect_ms, client_of(nameless)->connect_ms};
  EXPECT_TRUE(client_of(forged)->named);
  // Both are forgotten 5 s after their connect, within a sweep.
  uint32_t gone_ms[2] = {0, 0};
  auto both_gone = [&] {
    for (int k = 0; k < 2; k++)
      if (!gone_ms[k] && !find_client(server, ids[k])) gone_ms[k] = enet_time_get();
    return gone_ms[0] && gone_ms[1];
  };
  ASSERT_TRUE(run_until(both_gone, 7000));
  for (int k = 0; k < 2; k++) {
    EXPECT_GE(gone_ms[k] - connected_ms[k], 5000u) << k;
    EXPECT_LE(gone_ms[k] - connected_ms[k], 5400u) << k;
  }
  EXPECT_EQ(server.names.count("forged"), 0u);
  // The others all got in, some after resends, and none was cut, 6 s after the last of them did.
  auto all_in = [&] {
    for (Machine &machine : machines) {
      Client *client = machine.forged ? nullptr : client_of(machine);
      if (!machine.forged && (!client || (!machine.name.empty() && !client->named))) return false;
    }
    return true;
  };
  ASSERT_TRUE(run_until(all_in, 15000));
  run_for(6000);
  int lost = 0, passed = 0;
  for (Machine &machine : machines) {
    if (machine.forged) continue;
    EXPECT_FALSE(machine.disconnected) << machine.tags[0];
    Client *client = client_of(machine);
    ASSERT_NE(client, nullptr) << machine.tags[0];
    EXPECT_EQ(client->named, !machine.name.empty()) << machine.tags[0];
  }
  for (Link &link : links) lost += link.lost, passed += link.passed;
  std::string log = capture.take();
  EXPECT_NE(log.find("dropped #" + std::to_string(ids[0]) + " forged: nothing acknowledged within 5000 ms of its connect"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("dropped #" + std::to_string(ids[1]) + " -: nothing acknowledged within 5000 ms of its connect"),
            std::string::npos)
      << log;
  int resets = 0;
  for (size_t at = log.find("nothing acknowledged"); at != std::string::npos; at = log.find("nothing acknowledged", at + 1))
    resets++;
  EXPECT_EQ(resets, 2) << log;
  printf("the lossy links lost %d datagrams and passed %d\n", lost, passed);
  EXPECT_GT(lost * 5, (lost + passed)) << "fewer than a fifth lost";
}

TEST_F(LobbyInProcessTest, NoNameAClosingThatIsNeverAcknowledgedAndA30SecondSilenceEndInAReset) {
  LogCapture capture;
  // Acknowledges all it is sent but never names anybody.
  Machine &nameless = connect();
  // Gives a name that is refused, and acknowledges nothing from then on; its round trip puts ENet's
  // first resend 9 s away, so that ENet's own time-out does not come first.
  Machine &refused = connect();
  ASSERT_NE(client_at(1), nullptr);
  client_at(1)->peer->roundTripTime = 3000;
  client_at(1)->peer->roundTripTimeVariance = 1500;
  give_name(refused, "");
  refused.quiet = true;
  // Named, then silent with a round trip as a forged handshake leaves it, which puts ENet's first
  // resend 90 s away.
  Machine &silent = connect();
  give_name(silent, "ann");
  run_for(200);
  Client *nameless_client = client_at(0), *refused_client = client_at(1), *silent_client = client_at(2);
  ASSERT_TRUE(nameless_client && refused_client && silent_client);
  ASSERT_EQ(refused_client->state, ClientState::refused);
  ASSERT_TRUE(silent_client->named);
  uint64_t ids[3] = {nameless_client->id, refused_client->id, silent_client->id};
  ENetPeer *silent_peer = silent_client->peer;
  ASSERT_TRUE(run_until(
      [&] { return enet_list_empty(&silent_peer->sentReliableCommands) && enet_list_empty(&silent_peer->outgoingCommands); },
      2000));
  silent_peer->roundTripTime = 30000;
  silent_peer->roundTripTimeVariance = 15000;
  silent.quiet = true;
  uint32_t starts[3] = {nameless_client->close_at_ms - NAME_WAIT_MS, refused_client->close_at_ms - REFUSED_LINGER_MS,
                        silent_peer->lastReceiveTime};
  // Each is forgotten within a sweep of 30 s after its connect, 5 s after its close began (itself
  // 5 s after its refusal), 30 s into its silence.
  const uint32_t waits[3] = {30000, 10000, 30000};
  uint32_t gone_ms[3] = {0, 0, 0};
  bool early[3] = {false, false, false};
  auto all_gone = [&] {
    uint32_t now_ms = enet_time_get();
    bool all = true;
    for (int k = 0; k < 3; k++) {
      bool here = find_client(server, ids[k]) != nullptr;
      if (!here && !gone_ms[k]) gone_ms[k] = now_ms;
      if (!here && now_ms - starts[k] < waits[k] - 500) early[k] = true;
      all = all && !here;
    }
    return all;
  };
  ASSERT_TRUE(run_until(all_gone, 32000));
  for (int k = 0; k < 3; k++) {
    SCOPED_TRACE(k);
    EXPECT_FALSE(early[k]);
    EXPECT_GE(gone_ms[k] - starts[k], waits[k]);
    EXPECT_LE(gone_ms[k] - starts[k], waits[k] + 600);
  }
  // The reset's one datagram reaches a machine that still reads.
  EXPECT_TRUE(nameless.disconnected);
  EXPECT_EQ(server.names.count("ann"), 0u);
  EXPECT_TRUE(server.clients.empty());
  std::string log = capture.take();
  const std::vector<std::string> lines = {
      "dropped #" + std::to_string(ids[0]) + " -: no name given within 30000 ms",
      "closing #" + std::to_string(ids[1]) + ": name refused",
      "dropped #" + std::to_string(ids[1]) + " -: its disconnect not acknowledged within 5000 ms",
      "dropped #" + std::to_string(ids[2]) + " ann: silent for 30",
  };
  for (const std::string &line : lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// A PacketBox message: the tag, then ints and strings in the order given.
std::vector<uint8_t> boxed(const char *tag, const std::vector<int> &ints, const std::string &text = "") {
  PacketBox *box = packetbox_new(tag);
  for (int value : ints) packetbox_add_int(box, value, 0);
  if (!text.empty()) packetbox_add_string(box, text.c_str());
  packetbox_pack(box);
  std::vector<uint8_t> bytes(box->data, box->data + box->length);
  packetbox_free(box);
  return bytes;
}

TEST_F(LobbyInProcessTest, TheTotalKeptIsEveryClientsBacklogAndHoldWhoeverGoes) {
  LogCapture capture;  // quiet, unless the test stops
  auto sum = [&] {
    size_t total = 0;
    for (auto &entry : server.clients) total += client_kept_bytes(*entry.second);
    return total;
  };
  Machine &host = connect();
  give_name(host, "host");
  Machine &joined = connect();
  give_name(joined, "joined");
  Machine &quiet = connect();
  give_name(quiet, "quiet");
  run_for(100);
  quiet.quiet = true;  // hears the others leave the War Room, and keeps it
  send_raw(host, boxed("CREA", {2}));
  run_for(50);
  send_raw(joined, boxed("PLAY", {}, "host"));
  run_for(100);
  ASSERT_EQ(server.games.size(), 1u);
  send_raw(host, boxed("WHO ", {}));
  run_for(100);
  // The joined machine never asks for its roster: the host's messages are held for it.
  std::vector<uint8_t> move = boxed("MOVE", {1, 2, 3});
  for (int i = 0; i < 50; i++) {
    enet_peer_send(host.peer, 1, enet_packet_create(move.data(), move.size(), ENET_PACKET_FLAG_RELIABLE));
    enet_host_flush(host.host);
  }
  run_for(200);
  Client *held_for = nullptr, *kept_for = nullptr;
  for (auto &entry : server.clients) {
    if (entry.second->name == "joined") held_for = entry.second.get();
    if (entry.second->name == "quiet") kept_for = entry.second.get();
  }
  ASSERT_TRUE(held_for && kept_for);
  EXPECT_EQ(held_for->held.size(), 50u);
  EXPECT_GE(client_kept_bytes(*held_for), 50 * (move.size() + 128));
  EXPECT_GT(kept_for->backlog_bytes, 0u);
  EXPECT_EQ(server.kept_bytes, sum());
  // Reset by the server, gone by its own disconnect, and everyone at last: nothing is left counted.
  forget_client(server, *held_for, "a test");
  joined.quiet = true;
  EXPECT_EQ(server.clients.size(), 2u);
  EXPECT_EQ(server.kept_bytes, sum());
  enet_peer_disconnect_now(quiet.peer, 0);
  run_for(200);
  EXPECT_EQ(server.clients.size(), 1u);
  EXPECT_EQ(server.kept_bytes, sum());
  enet_peer_disconnect_now(host.peer, 0);
  host.quiet = true;
  run_for(200);
  EXPECT_TRUE(server.clients.empty());
  EXPECT_EQ(server.kept_bytes, 0u);
}

}  // namespace
