// The harness itself: a server that answers nothing fails the test at once, and is never left running.
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "lobby_harness.h"

namespace {

// True when this process has no child left, running or unreaped.
bool no_child_left() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

TEST(LobbyHarness, ServerThatNeverAnswersFailsTheWaitAndIsReaped) {
  ASSERT_EQ(enet_initialize(), 0);
  pid_t pid = -1;
  std::string failure;
  try {
    auto server = server_start_binary(SILENT_SERVER);
    pid = server->pid;
    TestNet net;
    net.port = server->port;
    net_connect(net, "hopeful");
  } catch (const HarnessTimeout &timeout) {
    failure = timeout.what();
  }
  EXPECT_NE(failure.find("hopeful waited 3000 ms to connect"), std::string::npos) << failure;
  ASSERT_GT(pid, 0);
  EXPECT_EQ(kill(pid, 0), -1) << "the silent server still runs";
  EXPECT_TRUE(no_child_left());
}

TEST(LobbyHarness, ServerThatNeverSaysItListensFailsTheStartAndIsReaped) {
  std::string failure;
  try {
    server_start_binary(SILENT_SERVER, {"--mute"});
  } catch (const HarnessTimeout &timeout) {
    failure = timeout.what();
  }
  EXPECT_NE(failure.find("did not start: it printed no 'listening on'"), std::string::npos) << failure;
  EXPECT_TRUE(no_child_left());
}

TEST(LobbyHarness, ServerThatExitsFailsTheStart) {
  std::string failure;
  try {
    server_start_binary("/bin/false");
  } catch (const HarnessTimeout &timeout) {
    failure = timeout.what();
  }
  EXPECT_NE(failure.find("did not start: it exited"), std::string::npos) << failure;
  EXPECT_TRUE(no_child_left());
}

}  // namespace
