// The lobby server as a child of a lobby benchmark: its start and stop on 127.0.0.1, its log, and the
// CPU and memory it has used.
#pragma once

#include <enet/enet.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/loopback_server.h"

struct BenchServer {
  pid_t pid = -1;
  int port = 0;
  ENetAddress address{};
  sockaddr_in socket_address{};
  std::string log;
};

// The whole file, or "" when it cannot be read.
inline std::string bench_file_text(const std::string &path) {
  std::string text;
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return text;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  fclose(f);
  return text;
}

// The words of the text, split at blanks: what --server-arg passes to the server.
inline std::vector<std::string> bench_words(const std::string &text) {
  std::vector<std::string> found;
  size_t at = 0;
  while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
    size_t end = text.find(' ', at);
    found.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end;
  }
  return found;
}

// Starts the server binary on 127.0.0.1 (a free port when port is 0) with the extra arguments, its
// output going to the log; pid -1 when it does not listen within 3 s.
inline BenchServer bench_server_start(const std::string &binary, int port, const std::vector<std::string> &extra,
                                      const std::string &log) {
  BenchServer run;
  run.log = log;
  run.port = port ? port : loopback_free_udp_port();
  std::vector<std::string> args = {binary, "--bind", "127.0.0.1", "--port", std::to_string(run.port)};
  args.insert(args.end(), extra.begin(), extra.end());
  unlink(log.c_str());
  run.pid = fork();
  if (run.pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the bench
    loopback_exec_logged(args, log);
  }
  enet_address_set_host_ip(&run.address, "127.0.0.1");
  run.address.port = static_cast<enet_uint16>(run.port);
  run.socket_address.sin_family = AF_INET;
  run.socket_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  run.socket_address.sin_port = htons(static_cast<uint16_t>(run.port));
  for (int i = 0; i < 300 && bench_file_text(log).find("listening on") == std::string::npos; i++) usleep(10000);
  if (bench_file_text(log).find("listening on") == std::string::npos) {
    fprintf(stderr, "the server did not start: %s\n", bench_file_text(log).c_str());
    kill(run.pid, SIGKILL);
    waitpid(run.pid, nullptr, 0);
    run.pid = -1;
  }
  return run;
}

// Stops the server with SIGTERM (SIGKILL after wait_ms); its exit status, or -1 when it died by a signal.
inline int bench_server_stop(BenchServer &run, int wait_ms) {
  int status = 0;
  kill(run.pid, SIGTERM);
  for (int waited = 0; waitpid(run.pid, &status, WNOHANG) == 0; waited += 10) {
    if (waited > wait_ms) {
      kill(run.pid, SIGKILL);
      waitpid(run.pid, &status, 0);
      break;
    }
    usleep(10000);
  }
  run.pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The CPU time the process has used, user and system, in seconds; -1 when unknown.
inline double bench_proc_cpu_seconds(pid_t pid) {
  std::string line = bench_file_text("/proc/" + std::to_string(pid) + "/stat");
  // The command's name may hold blanks; the fields after it are plain numbers.
  size_t after = line.rfind(')');
  unsigned long utime = 0, stime = 0;
  if (after == std::string::npos ||
      sscanf(line.c_str() + after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
    return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A line of /proc/PID/status, such as VmHWM, in kB; -1 when missing.
inline long bench_proc_status_kb(pid_t pid, const char *key) {
  std::string text = bench_file_text("/proc/" + std::to_string(pid) + "/status");
  size_t at = text.find(std::string("\n") + key + ":");
  return at == std::string::npos ? -1 : atol(text.c_str() + at + strlen(key) + 2);
}
