// The real --update when one of the unpack's confined children is ended from outside, as a bound
// of its own (processor time) or a kill would end it: before the swap nothing has changed, after
// it the install is done and reported so. And a leftover "game.old" deeper than any path, as an
// earlier version could leave it, goes without blocking the update. With and without Landlock.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include "install/paths.h"
#include "install_fixture.h"
#include "kernel_shape.h"
#include "support/test_values.h"
#include "tar_builder.h"
#include "zip_builder.h"

namespace qn::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The NUL-separated text of /proc/<pid>/<what>, "" when it cannot be read.
std::string proc_text(const std::string& pid, const char* what) {
  const int fd = ::open(("/proc/" + pid + "/" + what).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// Stops the first unpack child of this test's launcher (found by its data directory) that runs
// `job`, as soon as it shows, then ends it with `signal`. Other suites' children are left alone.
class ChildEnder {
 public:
  ChildEnder(const fs::path& home, std::string job, int signal) {
    const std::string wanted = std::string("--confined-unpack-child") + '\0' + job + '\0';
    const std::string marker = std::string("QUOR_NELITH_HOME=") + home.string() + '\0';
    thread_ = std::thread([this, wanted, marker, signal] {
      const auto deadline = Clock::now() + std::chrono::seconds(60);
      while (!stop_.load() && Clock::now() < deadline) {
        for (const auto& entry : fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
          const std::string pid = entry.path().filename().string();
          if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
          const std::string cmdline = proc_text(pid, "cmdline");
          if (cmdline.find(wanted) == std::string::npos) continue;
          if (("\0" + proc_text(pid, "environ")).find(std::string(1, '\0') + marker) == std::string::npos) continue;
          const pid_t child = std::stoi(pid);
          ::kill(child, SIGSTOP);
          ::kill(child, signal);
          ::kill(child, SIGCONT);
          ended_.store(true);
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  ~ChildEnder() {
    stop_.store(true);
    thread_.join();
  }
  /// Whether it found the child and ended it.
  bool ended() const { return ended_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// `count` small files in `folder`.
void fill(const fs::path& folder, int count) {
  fs::create_directories(folder);
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < count; ++i) {
    ::close(::openat(fd, ("f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }
  ::close(fd);
}

// A chain of `depth` folders "d" below `top`, made one level at a time (no path names its end).
void chain(const fs::path& top, int depth) {
  fs::create_directories(top);
  int level = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < depth && level >= 0; ++i) {
    ::mkdirat(level, "d", 0755);
    const int next = ::openat(level, "d", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(level);
    level = next;
  }
  ASSERT_GE(level, 0);
  ::close(level);
}

constexpr const char* kOldState = R"({"installedVersion":"1.0.0","installedFile":"game.tgz"})";

class SwapBounds : public UpdateTest, public ::testing::WithParamInterface<KernelShape> {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    reset();
  }

  // The old build installed as 1.0.0, and 2.0.0 published.
  void reset() {
    fs::remove_all(home());
    fs::create_directories(game_dir());
    write_bytes(game_exe(), "old build");
    write_bytes(home() / "state.json", kOldState);
    publish("2.0.0", gzip_member(tar_bytes({tar_file("quor-nelith", kGame, 0755), tar_file("data/level", "l")})));
  }

  ProcessOutput update_on_shape() { return update(kernel_shape_wrapper(GetParam())); }

  std::string label(const std::string& what) const {
    return what + " (" + std::string(kernel_shape_name(GetParam())) + ")";
  }

  void expect_installed(const ProcessOutput& r, const std::string& version, const std::string& what) {
    EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.err;
    EXPECT_EQ(r.err, "") << what;
    EXPECT_NE(r.out.find("installed " + version + " to "), std::string::npos) << what << "\n" << r.out;
    EXPECT_EQ(read_bytes(game_exe()), kGame) << what;
    EXPECT_NE(read_bytes(home() / "state.json").find("\"" + version + "\""), std::string::npos) << what;
    EXPECT_FALSE(fs::exists(home() / "game.new")) << what;
  }
};

TEST_P(SwapBounds, AnUnpackEndedBeforeTheSwapLeavesEverythingAsItWas) {
  struct Case {
    int signal;
    const char* text;
  };
  const Case cases[] = {{SIGXCPU, "killed by signal 24 (CPU time limit exceeded)"},
                        {SIGKILL, "killed by signal 9 (Killed)"}};
  for (const Case& c : cases) {
    const std::string what = label(c.text);
    ProcessOutput r;
    {
      ChildEnder ender(home(), "unpack-tar", c.signal);
      r = update_on_shape();
      EXPECT_TRUE(ender.ended()) << what;
    }
    EXPECT_EQ(r.exit_code, 1) << what;
    EXPECT_EQ(r.err, "error: Bad archive: the unpack ended without a result (" + std::string(c.text) + ")\n") << what;
    EXPECT_EQ(read_tree(game_dir()), (Tree{{"quor-nelith", "file 644 old build"}})) << what;
    EXPECT_EQ(read_bytes(home() / "state.json"), kOldState) << what;
    EXPECT_FALSE(fs::exists(home() / "game.new")) << what;
    EXPECT_FALSE(fs::exists(home() / "game.old")) << what;
  }
  // The archive kept in downloads installs on the next run.
  expect_installed(update_on_shape(), "2.0.0", label("the next run"));
}

TEST_P(SwapBounds, ARemovalOfTheOldBuildEndedAfterTheSwapIsADoneInstall) {
  for (const int signal : {SIGXCPU, SIGKILL}) {
    const std::string what = label(strsignal(signal));
    reset();
    // An old build large enough that its removal is still going when it is ended.
    fill(game_dir() / "many", 20000);
    ProcessOutput r;
    {
      ChildEnder ender(home(), "clean-old", signal);
      r = update_on_shape();
      EXPECT_TRUE(ender.ended()) << what;
    }
    expect_installed(r, "2.0.0", what);
    EXPECT_TRUE(fs::exists(home() / "game.old" / "many")) << what;
    // What is left of the old build goes with the next update.
    publish("2.0.1", gzip_member(tar_bytes({tar_file("quor-nelith", kGame, 0755)})));
    expect_installed(update_on_shape(), "2.0.1", what + ", the update after");
    EXPECT_FALSE(fs::exists(home() / "game.old")) << what;
  }
}

TEST_P(SwapBounds, ALeftoverDeeperThanAnyPathGoesWithoutBlockingTheUpdate) {
  // As an earlier version could leave it: 21,000 levels, a file at the bottom of some.
  chain(home() / "game.old", 21000);
  const auto start = Clock::now();
  const ProcessOutput r = update_on_shape();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  std::cout << "[ deep leftover ] " << label("21,000 levels") << ": --update in " << ms << " ms\n";
  expect_installed(r, "2.0.0", label("deep leftover"));
  EXPECT_FALSE(fs::exists(home() / "game.old"));
}

INSTANTIATE_TEST_SUITE_P(Kernels, SwapBounds, ::testing::Values(KernelShape::as_is, KernelShape::no_landlock),
                         [](const auto& info) { return kernel_shape_test_name(info.param); });

}  // namespace
}  // namespace qn::test
