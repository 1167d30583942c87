// The real launcher's --update where the file system fights back: a local user who renames a
// folder of the old build while root removes it, and a kernel whose openat2 answers EPERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "forked_child.h"
#include "install/paths.h"
#include "install_fixture.h"
#include "kernel_shape.h"
#include "support/loopback_server.h"
#include "support/run_process.h"
#include "support/test_values.h"
#include "tar_builder.h"
#include "zip_builder.h"

namespace qn::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uid_t kOtherUser = 1234;

using ContainedUpdate = UpdateTest;

// A child process that reports over a pipe; every wait for it is bounded by a deadline.
struct Child {
  pid_t pid = -1;
  int report = -1;
  int exit_code = -1;  // once finished: its exit status, -1 when killed

  // The child's text up to its end or `deadline` (then its process is killed).
  std::string finish(Clock::time_point deadline) {
    std::string text;
    char buffer[256];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd ready{report, POLLIN, 0};
      if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) break;
      const ssize_t n = ::read(report, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return text + " (killed at the deadline)";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return text;
  }
};

// Runs `work` in a forked child whose outcome text comes back through `Child::finish`;
// `work` writes its progress to the descriptor it is given.
Child start_child(const std::function<void(int report)>& work) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    work(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

void say(int fd, const std::string& text) { (void)!::write(fd, text.data(), text.size()); }

std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// The attacker, as uid 65534: fills `sub` inside the installed build's world-writable folder,
// then waits until root's removal of "game.old" has begun inside `sub` (its change time moves
// on from the one set here) and renames `sub` into a world-writable folder of another tree.
void attack(int report, const fs::path& home, const fs::path& away, int files) {
  if (const std::string failed = drop_to_nobody(); !failed.empty()) {
    say(report, failed + "\n");
    return;
  }
  const fs::path sub = home / "game" / "a" / "tmp" / "sub";
  if (::mkdir(sub.c_str(), 0755) != 0) {
    say(report, "mkdir failed\n");
    return;
  }
  const int folder = ::open(sub.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < files; ++i) {
    const std::string name = "f" + std::to_string(i);
    ::close(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }
  ::close(folder);
  const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, sub.c_str(), past, 0);
  say(report, "ready\n");

  const fs::path moving = home / "game.old" / "a" / "tmp" / "sub";
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    struct stat st{};
    if (::stat(moving.c_str(), &st) != 0 || st.st_mtim.tv_sec == past[1].tv_sec) continue;
    if (::rename(moving.c_str(), away.c_str()) == 0) {
      say(report, "moved while being emptied\n");
      return;
    }
  }
  say(report, "missed\n");
}

TEST_F(ContainedUpdate, ARenameDuringTheRemovalOfGameOldNeverTurnsItOntoAnotherTree) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root beside an unprivileged user";
  // Another tree on the machine: a world-writable folder holding root's and another user's files.
  const fs::path shared = outside() / "shared";
  fs::create_directories(shared / "deeper");
  write_bytes(shared / "root-file", "root's");
  write_bytes(shared / "other-file", "another user's");
  write_bytes(shared / "deeper" / "file", "deeper");
  ASSERT_EQ(::chown((shared / "other-file").c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  const Tree others = read_tree(shared);

  int moved_inside = 0;
  int version = 0;
  for (int attempt = 0; attempt < 5 && moved_inside < 2; ++attempt) {
    // The build left with a folder anyone may write to.
    publish("1.0." + std::to_string(++version),
            gzip_member(tar_bytes({tar_file("quor-nelith", kGame, 0755), tar_file("a/tmp/keep", "k")})));
    const ProcessOutput first = update();
    ASSERT_EQ(first.exit_code, 0) << first.err;
    ASSERT_EQ(::chmod((game_dir() / "a" / "tmp").c_str(), 01777), 0);

    // Under its own name: a removal that climbs back through ".." takes "shared" for "tmp".
    const fs::path away = shared / "sub";
    fs::remove_all(away);
    Child attacker = start_child([&](int report) { attack(report, home(), away, 30000); });
    ASSERT_EQ(read_line(attacker.report), "ready");
    publish("1.0." + std::to_string(++version), gzip_member(tar_bytes({tar_file("quor-nelith", "new", 0755)})));
    const ProcessOutput second = update();
    const std::string outcome = attacker.finish(Clock::now() + std::chrono::seconds(70));

    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(read_bytes(game_exe()), "new");
    // Once the folder has gone, the confined removal may not follow it out of the data
    // directory: "game.old" may then stay, and the next update removes it first.
    if (outcome != "moved while being emptied\n") {
      EXPECT_FALSE(fs::exists(home() / "game.old")) << outcome;
    }
    // The other tree keeps every file of its own, whatever became of the moved folder.
    Tree now = read_tree(shared);
    std::erase_if(now, [](const auto& entry) { return entry.first == "sub" || entry.first.starts_with("sub/"); });
    ASSERT_EQ(now, others) << "attempt " << attempt << ": " << outcome;
    if (outcome == "moved while being emptied\n") ++moved_inside;
  }
  // The race was run for real: the folder went away while root was inside it.
  EXPECT_GE(moved_inside, 1);
  // What stayed of "game.old" goes with the next update.
  publish("1.0." + std::to_string(++version), gzip_member(tar_bytes({tar_file("quor-nelith", "newer", 0755)})));
  const ProcessOutput last = update();
  EXPECT_EQ(last.exit_code, 0) << last.err;
  EXPECT_FALSE(fs::exists(home() / "game.old"));
}

TEST_F(ContainedUpdate, AKernelThatRefusesOpenat2WithEpermStillInstalls) {
  // A build that writes through links staying inside, and one that tries to leave.
  const std::string good = gzip_member(tar_bytes({tar_file("quor-nelith", kGame, 0755), tar_file("real/readme", "r"),
                                                  tar_symlink("data", "real"), tar_file("data/level.pak", "level")}));
  const std::string bad = gzip_member(
      tar_bytes({tar_file("quor-nelith", kGame, 0755), tar_symlink("l", outside().string()), tar_file("l/victim", "x")}));
  struct Run {
    std::string build;
    std::string message;  // "" on success
  };
  const Run runs[] = {
      {good, ""},
      {bad, "error: Bad archive: trying to unpack outside of destination path: " +
                fs::weakly_canonical(home()).string() + "/game.new\n"},
  };
  int version = 0;
  for (const Run& run : runs) {
    publish("2.0." + std::to_string(++version), run.build);
    const fs::path err = outside().parent_path() / "stderr";
    Child launcher = start_child([&](int report) {
      if (const std::string failed = take_kernel_shape(KernelShape::no_openat2); !failed.empty()) {
        say(report, failed + "\n");
        return;
      }
      for (const auto& [name, value] : environment()) ::setenv(name.c_str(), value->c_str(), 1);
      const int sink = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (sink < 0 || quiet < 0 || ::dup2(sink, 2) < 0 || ::dup2(quiet, 1) < 0) return;
      ::execl(QN_LAUNCHER_PATH, QN_LAUNCHER_PATH, "--update", static_cast<char*>(nullptr));
      say(report, "exec failed\n");
    });
    EXPECT_EQ(launcher.finish(Clock::now() + std::chrono::seconds(60)), "");  // the pipe closes at exec
    EXPECT_EQ(launcher.exit_code, run.message.empty() ? 0 : 1);
    EXPECT_EQ(read_bytes(err), run.message);
    EXPECT_FALSE(fs::exists(outside() / "victim"));
  }
  const Tree expected{{"quor-nelith", "file 755 " + kGame}, {"data", "link -> real"}, {"real", "dir 755"},
                      {"real/readme", "file 644 r"}, {"real/level.pak", "file 644 level"}};
  EXPECT_EQ(read_tree(game_dir()), expected);
}

}  // namespace
}  // namespace qn::test
