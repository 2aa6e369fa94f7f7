// Starting a lobby server process on 127.0.0.1, for the server tests and the lobby benchmarks.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

// A UDP port of 127.0.0.1 that was free a moment ago, never the game's own 36927 (other tests use it).
inline int loopback_free_udp_port() {
  for (;;) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t size = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &size) == 0)
      port = ntohs(addr.sin_port);
    close(fd);
    if (port != 36927) return port;
  }
}

// In a child just forked: runs the program with the arguments (args[0] is the program), its standard
// output written to the log file; never returns.
[[noreturn]] inline void loopback_exec_logged(std::vector<std::string> args, const std::string &log) {
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) dup2(fd, 1);
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}
