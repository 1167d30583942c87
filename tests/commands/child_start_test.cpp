// The game and the system opener start clean: only descriptors 0, 1 and 2, whatever the launcher
// holds open at that moment (a fetch in flight, descriptors libraries opened without
// close-on-exec), and every signal unblocked and at its default action.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/command_harness.h"
#include "support/loopback_server.h"
#include "support/zip_builder.h"

namespace qn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How a child started, as the test game reports it.
struct ChildStart {
  std::map<int, std::string> fds;  // descriptor -> what it refers to
  std::string blocked;             // the SigBlk mask, hexadecimal
  std::string ignored;             // the SigIgn mask, hexadecimal
};

std::optional<ChildStart> read_report(const fs::path& file) {
  std::istringstream lines(read_bytes(file));
  ChildStart start;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "fd") {
      int fd = -1;
      std::string target;
      words >> fd >> target;
      start.fds[fd] = target;
    } else if (key == "SigBlk:") {
      words >> start.blocked;
    } else if (key == "SigIgn:") {
      words >> start.ignored;
    }
  }
  if (start.ignored.empty()) return std::nullopt;  // not (completely) written yet
  return start;
}

std::optional<ChildStart> wait_for_report(const fs::path& file) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < give_up) {
    if (auto start = read_report(file)) return start;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

// The signal mask text with glibc's two internal signals (32 and 33) left out: glibc's spawn sets
// them to "ignore" in every child it starts, and a glibc program installs its own handlers for
// them when it needs them; no interface reaches them.
std::string without_internal_signals(const std::string& mask) {
  unsigned long long bits = std::stoull(mask, nullptr, 16);
  bits &= ~((1ULL << 31) | (1ULL << 32));
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", bits);
  return text;
}

std::string own_fd_target(int fd) {
  std::error_code ignored;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored).string();
}

// What a launcher typically holds when it starts a child: a feed request in flight on a TCP
// connection, descriptors a library opened without close-on-exec (the web engine's random
// source, a socket pair), SIGPIPE and another signal ignored, a signal blocked on the calling
// thread. Undone at the end.
class Cluttered : public ::testing::Test {
 protected:
  Cluttered() {
    h.set_feed(server.url("/api/releases/latest"));
    server.route("/api/releases/latest", Reply::stall_before_head());
    check = h.start("check");
    EXPECT_TRUE(server.wait_for_requests(1, 10s)) << "the check never reached the feed";

    random_fd = ::open("/dev/urandom", O_RDONLY);  // no close-on-exec, on purpose
    EXPECT_GE(random_fd, 3);
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGUSR1, SIG_IGN);
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &usr2, &saved_mask);
    ::setenv("QN_CHILD_REPORT", report.c_str(), 1);
  }
  ~Cluttered() override {
    ::unsetenv("QN_CHILD_REPORT");
    ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    ::signal(SIGUSR1, SIG_DFL);
    ::close(random_fd);
    ::close(pair[0]);
    ::close(pair[1]);
    server.stop();
    h.wait(check);
  }

  // Checks that a child saw only 0, 1 and 2, these as given, and the default signal state.
  void expect_clean_start(const std::map<int, std::string>& streams) {
    const std::optional<ChildStart> start = wait_for_report(report);
    ASSERT_TRUE(start) << "the child wrote no report";
    EXPECT_EQ(start->fds, streams);
    EXPECT_EQ(start->blocked, "0000000000000000");
    EXPECT_EQ(without_internal_signals(start->ignored), "0000000000000000") << start->ignored;
  }

  CommandHarness h;
  LoopbackServer server;  // after the harness: stopped first, so no task waits on it at the end
  fs::path report = h.home().parent_path() / "child-report";
  std::shared_future<CallOutcome> check;
  int random_fd = -1;
  int pair[2] = {-1, -1};
  sigset_t saved_mask{};
};

TEST_F(Cluttered, TheGameGetsItsLogAsOutputAndNothingElse) {
  install_test_game(h.home());
  ASSERT_EQ(h.call("play"), answer("null"));
  ASSERT_TRUE(h.shell().wait_for_events("game-exited", 1));
  EXPECT_EQ(h.shell().events().back(), (RecordingShell::Event{"game-exited", "0"}));
  const std::string log = fs::canonical(h.home() / "user" / "last-run.log").string();
  expect_clean_start({{0, own_fd_target(0)}, {1, log}, {2, log}});
  EXPECT_EQ(read_bytes(log), "out 1\nerr 2\nout 3\n");
  EXPECT_NE(check.wait_for(0s), std::future_status::ready) << "the fetch was in flight throughout";
}

TEST_F(Cluttered, TheOpenerGetsTheLaunchersOwnStreamsAndNothingElse) {
  // The stand-in opener, first on the search path, is the test program that reports its start.
  const fs::path bin = h.home().parent_path() / "bin";
  fs::create_directories(bin);
  install_test_game(h.home());
  fs::copy_file(h.home() / "game" / "quor-nelith", bin / "xdg-open");
  const char* path = ::getenv("PATH");
  const std::string saved_path = path != nullptr ? path : "/usr/bin:/bin";
  ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);

  EXPECT_EQ(h.call("open_path", R"({"which":"user"})"), answer("null"));
  expect_clean_start({{0, own_fd_target(0)}, {1, own_fd_target(1)}, {2, own_fd_target(2)}});
  EXPECT_NE(check.wait_for(0s), std::future_status::ready) << "the fetch was in flight throughout";
  ::setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace
}  // namespace qn::test
