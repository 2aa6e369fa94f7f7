/*
 * Relays UDP datagrams on loopback between clients and a server, with a set delay and loss each
 * way. One relay thread, started by proxy_start, polls the front socket and each client's upstream
 * socket. It passes each datagram through take, which counts it and either drops it or queues it
 * with a due time, and then sends each queued datagram whose time has come. Clients are added from
 * the relay thread, while the mutex guards the two ways and the counters, which proxy_set and the
 * counter readers use from other threads. The destructor stops and joins the thread before closing
 * the sockets it polls.
 */
#include "udp_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <queue>
#include <stdexcept>
#include <string>

// Past this many, client_for returns null, so the datagram is read and thrown away without being
// counted.
constexpr size_t PROXY_CLIENTS_MAX = 256;  // clients beyond are not relayed
constexpr int PROXY_IDLE_WAIT_MS = 5;      // how often the relay looks at its stop flag when idle

struct ProxyClient {
  sockaddr_in address{};  // the client's, as the proxy sees it
  int upstream = -1;      // its socket towards the server
  uint64_t draws[2] = {};  // its generators' states, one a way
};

namespace {

// A datagram waiting for its due time; client indexes proxy.clients, which is only appended to
// here, so the index stays valid.
struct Held {
  uint64_t due_us;
  uint64_t order;
  bool to_server;
  size_t client;
  std::vector<uint8_t> bytes;
};

// Inverts the order so the priority queue's top is the earliest due datagram; equal due times
// leave in arrival order, while a delay lowered by proxy_set can let a later datagram leave first.
struct LaterFirst {
  bool operator()(const Held &a, const Held &b) const {
    return a.due_us != b.due_us ? a.due_us > b.due_us : a.order > b.order;
  }
};

uint64_t now_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// The next number of a splitmix64 generator.
uint64_t next_draw(uint64_t &state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

sockaddr_in loopback_address(int octet, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(0x7F000000u | static_cast<uint32_t>(octet & 0xFF));
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// A non-blocking UDP socket bound to the address; -1 when it cannot be made.
int bound_socket(const sockaddr_in &address) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

// The client the datagram came from, made on its first datagram; null past the limit.
ProxyClient *client_for(UdpProxy &proxy, const sockaddr_in &from, size_t &index) {
  for (index = 0; index < proxy.clients.size(); index++) {
    const sockaddr_in &known = proxy.clients[index]->address;
    if (known.sin_addr.s_addr == from.sin_addr.s_addr && known.sin_port == from.sin_port)
      return proxy.clients[index].get();
  }
  if (proxy.clients.size() >= PROXY_CLIENTS_MAX) return nullptr;
  auto client = std::make_unique<ProxyClient>();
  client->address = from;
  int octet = proxy.first_octet + static_cast<int>(index % static_cast<size_t>(proxy.octets));
  client->upstream = bound_socket(loopback_address(octet, 0));
  // A failed socket leaves the client unregistered, so its next datagram tries again.
  if (client->upstream < 0) return nullptr;
  // Each client and way draws its own numbers, so that what it loses does not hang on the others.
  for (int way = 0; way < 2; way++) client->draws[way] = (uint64_t{proxy.seed} << 32) ^ (index << 1) ^ way;
  proxy.clients.push_back(std::move(client));
  return proxy.clients.back().get();
}

// Drops the datagram by the way's loss, or holds it for the way's delay.
void take(UdpProxy &proxy, std::priority_queue<Held, std::vector<Held>, LaterFirst> &held, uint64_t &order,
          bool to_server, size_t client, const uint8_t *bytes, size_t length) {
  std::lock_guard<std::mutex> lock(proxy.mutex);
  const ProxyWay &way = to_server ? proxy.to_server : proxy.to_client;
  uint64_t draw = next_draw(proxy.clients[client]->draws[to_server ? 0 : 1]);
  // The top 53 bits over 2^53 give a fraction in [0, 1): with loss 0.25 a draw of 0.1 drops and
  // 0.6 passes; loss 0 never drops and loss 1 always does.
  if (static_cast<double>(draw >> 11) / static_cast<double>(1ull << 53) < way.loss) {
    proxy.dropped[to_server ? 0 : 1]++;
    return;
  }
  proxy.passed[to_server ? 0 : 1]++;
  // The due time is counted from arrival, so delay_ms 40 holds the datagram 40 ms; order breaks
  // ties in the queue.
  held.push(Held{now_us() + static_cast<uint64_t>(way.delay_ms) * 1000, order++, to_server, client,
                 std::vector<uint8_t>(bytes, bytes + length)});
}

void relay_run(UdpProxy *proxy) {
  std::priority_queue<Held, std::vector<Held>, LaterFirst> held;
  uint64_t order = 0;
  sockaddr_in server = loopback_address(1, proxy->server_port);
  std::vector<uint8_t> buffer(65536);
  while (!proxy->stop) {
    // Rebuilt each round because client_for may have added upstream sockets.
    std::vector<pollfd> fds = {pollfd{proxy->front, POLLIN, 0}};
    for (auto &client : proxy->clients) fds.push_back(pollfd{client->upstream, POLLIN, 0});
    int wait_ms = PROXY_IDLE_WAIT_MS;
    if (!held.empty()) {
      uint64_t now = now_us();
      uint64_t due = held.top().due_us;
      // Wakes for the earliest due datagram but no later than PROXY_IDLE_WAIT_MS, so stop is seen:
      // 2500 us left gives (2500 + 999) / 1000 = 3 ms, and 9000 us left gives 5 ms.
      wait_ms = due <= now ? 0 : std::min<int>(PROXY_IDLE_WAIT_MS, static_cast<int>((due - now + 999) / 1000));
    }
    poll(fds.data(), fds.size(), wait_ms);
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    ssize_t got;
    // The sockets are non-blocking, so this drains whatever is queued and ends when recvfrom finds
    // nothing more.
    while ((got = recvfrom(proxy->front, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&from),
                           &from_length)) >= 0) {
      size_t index = 0;
      if (client_for(*proxy, from, index)) take(*proxy, held, order, true, index, buffer.data(), static_cast<size_t>(got));
      from_length = sizeof from;
    }
    // Server replies arrive on a client's own upstream socket, which is how they are matched to
    // that client.
    for (size_t index = 0; index < proxy->clients.size(); index++)
      while ((got = recv(proxy->clients[index]->upstream, buffer.data(), buffer.size(), 0)) >= 0)
        take(*proxy, held, order, false, index, buffer.data(), static_cast<size_t>(got));
    for (uint64_t now = now_us(); !held.empty() && held.top().due_us <= now;) {
      const Held &next = held.top();
      const ProxyClient &client = *proxy->clients[next.client];
      // Towards the server it sends from the client's upstream socket; towards the client it sends
      // from front, so the client sees replies from the port it sent to.
      if (next.to_server)
        sendto(client.upstream, next.bytes.data(), next.bytes.size(), 0, reinterpret_cast<const sockaddr *>(&server),
               sizeof server);
      else
        sendto(proxy->front, next.bytes.data(), next.bytes.size(), 0,
               reinterpret_cast<const sockaddr *>(&client.address), sizeof client.address);
      held.pop();
    }
  }
}

}  // namespace

UdpProxy::~UdpProxy() {
  stop = true;
  // Joined before closing, so the thread never polls or sends on a closed descriptor.
  if (relay.joinable()) relay.join();
  for (auto &client : clients) close(client->upstream);
  if (front >= 0) close(front);
}

std::unique_ptr<UdpProxy> proxy_start(int server_port, ProxyWay to_server, ProxyWay to_client, uint32_t seed,
                                      int first_octet, int octets) {
  auto proxy = std::make_unique<UdpProxy>();
  proxy->server_port = server_port;
  proxy->to_server = to_server;
  proxy->to_client = to_client;
  proxy->seed = seed;
  proxy->first_octet = first_octet;
  // An octets value below 1 becomes 1, so the modulo in client_for never divides by zero.
  proxy->octets = octets < 1 ? 1 : octets;
  proxy->front = bound_socket(loopback_address(1, 0));
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  // The port is read back because the front socket was bound to port 0.
  if (proxy->front < 0 || getsockname(proxy->front, reinterpret_cast<sockaddr *>(&bound), &length) != 0)
    throw std::runtime_error("the proxy's socket could not be made");
  proxy->port = ntohs(bound.sin_port);
  // The thread starts after every field is set, since it reads server_port and front without the
  // mutex.
  proxy->relay = std::thread(relay_run, proxy.get());
  return proxy;
}

void proxy_set(UdpProxy &proxy, ProxyWay to_server, ProxyWay to_client) {
  std::lock_guard<std::mutex> lock(proxy.mutex);
  proxy.to_server = to_server;
  proxy.to_client = to_client;
}

uint64_t proxy_passed(UdpProxy &proxy, bool to_server) {
  std::lock_guard<std::mutex> lock(proxy.mutex);
  return proxy.passed[to_server ? 0 : 1];
}

uint64_t proxy_dropped(UdpProxy &proxy, bool to_server) {
  std::lock_guard<std::mutex> lock(proxy.mutex);
  return proxy.dropped[to_server ? 0 : 1];
}
