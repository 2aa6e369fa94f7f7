// The server's own handlers in this process, on a real ENet host of 127.0.0.1, where what they
// leave on a peer (its time-outs) can be read back exactly.
#include <enet/enet.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/lobby_server.h"

namespace {

// One scripted machine: its own client host and the peer it connects with.
struct Machine {
  ENetHost *host = nullptr;
  ENetPeer *peer = nullptr;
  bool quiet = false;  // not serviced, so it acknowledges nothing
  std::vector<std::string> tags;  // the tags of what it received, in order
};

class LobbyInProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(enet_initialize(), 0);
    ENetAddress address;
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = 0;
    server.host = enet_host_create(&address, 16, LOBBY_CHANNELS, 0, 0);
    ASSERT_NE(server.host, nullptr);
    ASSERT_EQ(enet_socket_get_address(server.host->socket, &server_address), 0);
    wire_count_for(&server);
  }
  void TearDown() override {
    for (Machine &machine : machines) enet_host_destroy(machine.host);
    lobby_shutdown(server);
    wire_count_for(nullptr);
    enet_host_destroy(server.host);
    enet_deinitialize();
  }

  // The server's loop, as the program runs it, and every machine that is not quiet, for the time.
  void run_for(int ms) {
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
      }
      name_probes_check(server, enet_time_get());
      lobby_settle(server);
      for (Machine &machine : machines) {
        while (!machine.quiet && enet_host_service(machine.host, &event, 0) > 0) {
          if (event.type != ENET_EVENT_TYPE_RECEIVE) continue;
          machine.tags.push_back(message_tag(event.packet->data, event.packet->dataLength));
          enet_packet_destroy(event.packet);
        }
      }
      usleep(1000);
    } while (static_cast<int32_t>(end - enet_time_get()) > 0);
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
  // Sends the raw "AUTH" answer with the name.
  void give_name(Machine &machine, const std::string &name) {
    std::vector<uint8_t> bytes = raw_message("AUTH", {name});
    enet_peer_send(machine.peer, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
    enet_host_flush(machine.host);
  }
  // The peer of the server's client holding the name.
  ENetPeer *holder_peer(const std::string &name) {
    auto held = server.names.find(fold_name(name));
    Client *holder = held == server.names.end() ? nullptr : find_client(server, held->second);
    return holder ? holder->peer : nullptr;
  }

  LobbyServer server;
  ENetAddress server_address;
  std::vector<Machine> machines;
};

TEST_F(LobbyInProcessTest, AHolderThatAnsweredAProbeHasENetsOwnTimeOutsBack) {
  machines.reserve(2);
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

}  // namespace
