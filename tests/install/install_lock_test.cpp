// One install per data directory across processes: the lock file in the data directory, taken
// by a second process, by a process that dies, and by two real "--update" runs at once.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "install/install_lock.h"
#include "install/paths.h"
#include "forked_child.h"
#include "install_fixture.h"
#include "support/loopback_server.h"
#include "support/run_process.h"
#include "support/test_values.h"
#include "tar_builder.h"
#include "zip_builder.h"

namespace qn::test {
namespace {

namespace fs = std::filesystem;

// Runs take_install_lock in a child: its message ("" on success) and, with `hold`, a child
// that keeps the lock until it is killed.
struct Child {
  pid_t pid = -1;
  std::string outcome;
};

Child lock_in_child(bool hold) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const auto lock = take_install_lock();
    const std::string text = lock ? "taken" : lock.error();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::close(pipe_fds[1]);
    if (hold) ::pause();
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  if (!hold) ::waitpid(pid, nullptr, 0);
  return {pid, text};
}

std::string message_of(const Result<InstallLock>& lock) { return lock ? "" : lock.error(); }

class InstallLockTest : public InstallTest {};

TEST_F(InstallLockTest, OneHolderAtATimeAndFreedWhenItsHolderDies) {
  {
    const auto mine = take_install_lock();
    ASSERT_TRUE(mine) << mine.error();
    EXPECT_TRUE(fs::exists(home() / "install.lock"));
    EXPECT_EQ(lock_in_child(false).outcome, "Another download is already running");
  }
  EXPECT_EQ(lock_in_child(false).outcome, "taken");

  // A holder killed in the middle of its install never leaves the lock stuck.
  Child holder = lock_in_child(true);
  ASSERT_EQ(holder.outcome, "taken");
  EXPECT_EQ(message_of(take_install_lock()), "Another download is already running");
  ::kill(holder.pid, SIGKILL);
  ::waitpid(holder.pid, nullptr, 0);
  EXPECT_TRUE(take_install_lock().has_value());
}

TEST_F(InstallLockTest, FailuresNameThePlaceAndNothingIsMadeThroughALink) {
  // A data directory that is a file, and one below a file.
  write_bytes(outside() / "a-file", "x");
  ::setenv("QUOR_NELITH_HOME", (outside() / "a-file").c_str(), 1);
  EXPECT_EQ(message_of(take_install_lock()),
            "Couldn't create " + (outside() / "a-file").string() + ": File exists (os error 17)");
  ::setenv("QUOR_NELITH_HOME", (outside() / "a-file" / "qn").c_str(), 1);
  EXPECT_EQ(message_of(take_install_lock()),
            "Couldn't create " + (outside() / "a-file" / "qn").string() + ": Not a directory (os error 20)");
  ::setenv("QUOR_NELITH_HOME", home().c_str(), 1);

  // A link planted at the lock file, dangling or to a file outside: refused, nothing created or
  // changed where it points.
  fs::create_directories(home());
  for (const bool dangling : {true, false}) {
    if (!dangling) write_bytes(outside() / "target", "kept");
    fs::create_symlink(outside() / "target", home() / "install.lock");
    EXPECT_EQ(message_of(take_install_lock()), "Couldn't create " + (home() / "install.lock").string() +
                                                   ": Too many levels of symbolic links (os error 40)");
    Tree expected{{"a-file", "file 644 x"}};
    if (!dangling) expected["target"] = "file 644 kept";
    EXPECT_EQ(read_tree(outside()), expected);
    fs::remove(home() / "install.lock");
  }
}

TEST_F(InstallLockTest, AFolderTheUserCannotWriteNamesTheLockFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another uid";
  fs::create_directories(home());
  fs::permissions(home(), fs::perms(0555));
  const std::string text = as_nobody([] { return message_of(take_install_lock()); });
  EXPECT_EQ(text, "Couldn't create " + (home() / "install.lock").string() + ": Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(home() / "install.lock"));
}

TEST_F(InstallLockTest, ASecondUpdateWhileOneRunsIsRefused) {
  LoopbackServer server;
  const std::string build = gzip_member(tar_bytes({tar_file("quor-nelith", kGame, 0755)}));
  // The first update stalls inside its download, holding the lock.
  server.route("/builds/game.tgz", Reply::ok(build).stall_after(10));
  server.route("/api/releases/latest",
               Reply::ok(R"({"version":"1.0.0","game":{"macos-universal":{"file":"game.tgz","url":")" +
                         server.url("/builds/game.tgz") + R"(","size":)" + std::to_string(build.size()) +
                         R"(,"sha256":")" + sha256_hex(build) + R"("}}})"));
  ProcessOptions options;
  options.args = {QN_LAUNCHER_PATH, "--update"};
  options.env["QUOR_NELITH_HOME"] = home().string();
  options.env["QUOR_RELEASE_FEED"] = server.url("/api/releases/latest");
  options.timeout = std::chrono::seconds(30);

  ProcessOutput first;
  std::thread running([&] { first = run_process(options); });
  for (int i = 0; i < 500 && server.request_count("/builds/game.tgz") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(server.request_count("/builds/game.tgz"), 1u);

  const ProcessOutput second = run_process(options);
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.err, "error: Another download is already running\n");
  EXPECT_EQ(server.request_count("/builds/game.tgz"), 1u);

  server.stop();  // the first one's download breaks off
  running.join();
  EXPECT_EQ(first.exit_code, 1);
  EXPECT_FALSE(fs::exists(game_dir()));
}

}  // namespace
}  // namespace qn::test
