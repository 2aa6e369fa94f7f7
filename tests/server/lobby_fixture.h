// The fixture of the lobby server's process tests: one server per test and its scripted clients.
#pragma once

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lobby_harness.h"

class LobbyServerTest : public ::testing::Test {
 protected:
  void start(const std::vector<std::string> &extra = {}) {
    ASSERT_EQ(enet_initialize(), 0);
    server = server_start(extra);
    ASSERT_TRUE(server);
    net.port = server->port;
  }
  void SetUp() override {}
  void TearDown() override {
    net.clients.clear();
    if (!server) return;
    EXPECT_TRUE(server_alive(*server)) << "the server died\n" << server_log(*server);
    EXPECT_EQ(server_stop(*server, SIGTERM), 0) << "the server did not stop cleanly within 5 s of SIGTERM";
    if (HasFailure() || getenv("KESTMOOR_SHOW_SERVER_LOG")) printf("server log:\n%s", server_log(*server).c_str());
  }

  // Takes the next message and checks its channel and exact bytes.
  void expect_message(TestClient &client, uint8_t channel, const Bytes &bytes) {
    Received got;
    ASSERT_TRUE(net_next(net, client, got, 3000, show(bytes) + " on channel " + std::to_string(channel)))
        << client.label << " waited for " << show(bytes);
    EXPECT_EQ(got.channel, channel) << client.label << " got " << show(got.bytes);
    EXPECT_EQ(show(got.bytes), show(bytes)) << client.label << " on channel " << int(got.channel);
  }
  // Takes the next message, which must be a "NOTE" holding the text.
  void expect_note(TestClient &client, const std::string &part) {
    Received got;
    ASSERT_TRUE(net_next(net, client, got, 3000, "a note with '" + part + "'"))
        << client.label << " waited for a note with " << part;
    EXPECT_EQ(got.channel, 0);
    EXPECT_EQ(tag_of(got.bytes), "NOTE") << show(got.bytes);
    EXPECT_NE(box_text(got.bytes).find(part), std::string::npos) << box_text(got.bytes);
  }
  // Nothing at all reaches the client for a while.
  void expect_silence(TestClient &client, int ms = 300) {
    net_pump_for(net, ms);
    EXPECT_TRUE(client.inbox.empty()) << client.label << " got " << show(client.inbox.front().bytes)
                                      << " on channel " << int(client.inbox.front().channel);
  }
  // Lets the traffic settle and forgets what everybody got.
  void settle() {
    net_pump_for(net, 150);
    for (auto &client : net.clients) client->inbox.clear();
  }
  // Connects from the address ("" for 127.0.0.1) and goes through the handshake, waiting up to
  // answer_ms for the "AUOK"; the list the server answered with.
  TestClient &login(const std::string &name, Bytes *list = nullptr, const std::string &label = "",
                    int answer_ms = 3000, const std::string &from = "") {
    TestClient &client = net_connect(net, label.empty() ? name : label, 5, from);
    expect_message(client, 0, raw("AUTH"));
    net_send(client, 0, raw("AUTH", {name}));
    Received ok;
    EXPECT_TRUE(net_next(net, client, ok, answer_ms, "AUOK"));
    EXPECT_EQ(ok.channel, 0);
    EXPECT_EQ(show(ok.bytes), show(raw("AUOK"))) << client.label;
    net_send(client, 0, raw("LIST"));
    Received got;
    EXPECT_TRUE(net_next(net, client, got, 3000, "the user list"));
    EXPECT_EQ(tag_of(got.bytes), "LIST");
    if (list) *list = got.bytes;
    return client;
  }
  // Makes a started game: the first client creates it for all, the others join in order.
  void start_game(const std::vector<TestClient *> &lords) {
    net_send(*lords[0], 0, box("CREA", {I(static_cast<int32_t>(lords.size()))}));
    expect_note(*lords[0], "waiting");
    for (size_t i = 1; i < lords.size(); i++) net_send(*lords[i], 0, box("PLAY", {S(lords[0]->label)}));
    for (size_t i = 0; i < lords.size(); i++) {
      Received got;
      do {
        ASSERT_TRUE(net_next(net, *lords[i], got, 3000, "REDY")) << lords[i]->label << " got no REDY";
      } while (tag_of(got.bytes) != "REDY");
      EXPECT_EQ(show(got.bytes), show(box("REDY", {I(static_cast<int32_t>(i))})));
    }
    settle();
  }
  // Asks for the roster and checks it: own lord number, lord count, names of lords 1 to n.
  void expect_roster(TestClient &client, int lord, const std::vector<TestClient *> &lords) {
    net_send(client, 0, box("WHO "));
    std::vector<BoxField> fields = {I(lord), I(static_cast<int32_t>(lords.size()))};
    for (TestClient *each : lords) fields.push_back(S(each->label));
    expect_message(client, 0, box("WHO ", fields));
  }

  // Connects and gives the name; the client, which must then hear why the name is refused.
  TestClient &refused_login(const std::string &name, const std::string &why) {
    TestClient &client = net_connect(net, "refused '" + show(Bytes(name.begin(), name.end())) + "'");
    expect_message(client, 0, raw("AUTH"));
    net_send(client, 0, raw("AUTH", {name}));
    expect_note(client, why);
    expect_note(client, "closes in 5 seconds");
    return client;
  }
  // The names of a raw "LIST", in the server's order.
  static std::vector<std::string> list_names(const Bytes &list) {
    std::vector<std::string> names;
    std::string name;
    for (size_t i = 5; i < list.size(); i++) {
      if (list[i]) {
        name += static_cast<char>(list[i]);
        continue;
      }
      names.push_back(name);
      name.clear();
    }
    return names;
  }
  // Asks for the user list and checks the names it gives.
  void expect_users(TestClient &client, const std::vector<std::string> &names) {
    net_send(client, 0, raw("LIST"));
    Received got;
    ASSERT_TRUE(net_next(net, client, got, 3000, "the user list"));
    ASSERT_EQ(tag_of(got.bytes), "LIST") << show(got.bytes);
    EXPECT_EQ(list_names(got.bytes), names) << client.label;
  }

  std::unique_ptr<ServerProcess> server;
  TestNet net;
};
