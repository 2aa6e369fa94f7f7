// A slow, lossy link on loopback: a thread relays datagrams between clients and the server with a
// delay each way and a loss rate drawn from a seeded generator, so that a run is repeatable.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// One way of the link.
struct ProxyWay {
  int delay_ms = 0;
  double loss = 0;  // the share of datagrams dropped, 0 to 1
};

struct ProxyClient;

// Clients send to the proxy's port on 127.0.0.1; each client's datagrams reach the server from a
// socket of its own, on 127.0.0.(first_octet + its number modulo octets), so that each is an
// address of its own when octets allows.
struct UdpProxy {
  int server_port = 0;
  int port = 0;  // where the clients send
  int first_octet = 0, octets = 1;
  uint32_t seed = 0;
  int front = -1;  // the socket the clients talk to
  std::mutex mutex;
  ProxyWay to_server, to_client;
  std::vector<std::unique_ptr<ProxyClient>> clients;
  uint64_t passed[2] = {}, dropped[2] = {};  // to the server, to the clients
  std::atomic<bool> stop{false};
  std::thread relay;
  ~UdpProxy();
};

// Starts the relay to the server's port on 127.0.0.1; throws when its sockets cannot be made.
std::unique_ptr<UdpProxy> proxy_start(int server_port, ProxyWay to_server, ProxyWay to_client, uint32_t seed,
                                      int first_octet, int octets = 1);
// Changes both ways for the datagrams that arrive from now on.
void proxy_set(UdpProxy &proxy, ProxyWay to_server, ProxyWay to_client);
// Datagrams relayed so far towards the server (true) or the clients, and those dropped.
uint64_t proxy_passed(UdpProxy &proxy, bool to_server);
uint64_t proxy_dropped(UdpProxy &proxy, bool to_server);
