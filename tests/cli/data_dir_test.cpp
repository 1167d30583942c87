// Files and links planted in the data directory, through the built launcher: FIFOs, huge and
// sparse files where state.json, a download or its part file go, links at the names the launcher
// writes or empties, and data directories it cannot use. Each case gives the exit code, the last
// line, the whole data directory afterwards, and checks that nothing outside it changed; every
// run ends within its deadline (a hang is killed and fails), and where the planted file could
// make memory balloon, the launcher's peak resident memory is held against a plain run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "launcher_run.h"
#include "support/loopback_server.h"
#include "support/tar_builder.h"
#include "support/test_values.h"
#include "support/zip_builder.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using test::kMiB;
using test::LoopbackServer;
using test::Reply;

const std::string kGame = "#!/bin/sh\necho game 2\n";
const std::string kOldGame = "#!/bin/sh\necho game 1\n";
const std::string kOldState = R"({"installedVersion":"1.0.0","installedFile":"builds/a.tar.gz"})";
const std::string kNewState = "{\n  \"installedVersion\": \"2.0.0\",\n  \"installedFile\": \"builds/b.tar.gz\"\n}";

// One path as a case sees it: "dir", "fifo", "link -> target", "file <bytes>" (or
// "file of N bytes" past 256 bytes, so a huge sparse file is never read).
using Tree = std::map<std::string, std::string>;

std::string describe(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  if (S_ISLNK(st.st_mode)) return "link -> " + fs::read_symlink(path).string();
  if (S_ISDIR(st.st_mode)) return "dir";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (st.st_size > 256) return "file of " + std::to_string(st.st_size) + " bytes";
  return "file " + test::read_bytes(path);
}

// The path itself as "." and everything below it, links not followed.
Tree tree_of(const fs::path& root) {
  Tree tree{{".", describe(root)}};
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    tree[it->path().lexically_relative(root).string()] = describe(it->path());
  }
  return tree;
}

// Keeps writing into a FIFO for as long as it lives, without ever blocking: the endless writer a
// local user could leave at state.json.
class FifoFeeder {
 public:
  explicit FifoFeeder(const fs::path& fifo)
      : fd_(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)), thread_([this] { feed(); }) {}
  ~FifoFeeder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

 private:
  void feed() {
    const std::string piece(65536, '[');
    while (!stop_) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 20) == 1) (void)!::write(fd_, piece.data(), piece.size());
    }
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class DataDir : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::fresh_test_folder("qn-datadir");
    build_ = test::gzip_member(test::tar_bytes({test::tar_file("quor-nelith", kGame, 0755)}));
    server_.route("/builds/b.tar.gz", Reply::ok(build_));
    server_.route("/feed", Reply::ok(R"({"version":"2.0.0","game":{"macos-universal":{"file":"builds/b.tar.gz","url":")" +
                                     server_.url("/builds/b.tar.gz") + R"(","size":)" +
                                     std::to_string(build_.size()) + R"(,"sha256":")" + test::sha256_hex(build_) +
                                     R"("}}})"));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(home(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }

  fs::path home() const { return root_ / "home"; }
  fs::path outside() const { return root_ / "outside"; }

  // A fresh scene: an empty data directory and, outside it, a file and a folder with a file.
  void reset() {
    std::error_code ignored;
    fs::permissions(home(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(home());
    fs::remove_all(outside());
    fs::remove_all(root_ / "home-link");
    fs::create_directories(home());
    fs::create_directories(outside() / "folder");
    test::write_bytes(outside() / "target", "outside file");
    test::write_bytes(outside() / "folder" / "kept", "outside folder's file");
    test::write_bytes(outside() / "record", R"({"installedVersion":"1.0.0"})");
  }
  // An install of version 1.0.0, as an earlier update leaves it.
  void install_old() {
    fs::create_directories(home() / "game");
    fs::create_directories(home() / "downloads");
    test::write_bytes(home() / "game" / "quor-nelith", kOldGame);
    test::write_bytes(home() / "state.json", kOldState);
    test::write_bytes(home() / "install.lock", "");
  }
  Tree old_install() const {
    return {{".", "dir"}, {"downloads", "dir"}, {"game", "dir"}, {"game/quor-nelith", "file " + kOldGame},
            {"install.lock", "file "}, {"state.json", "file " + kOldState}};
  }
  Tree new_install() const {
    return {{".", "dir"}, {"downloads", "dir"}, {"game", "dir"}, {"game/quor-nelith", "file " + kGame},
            {"install.lock", "file "}, {"state.json", "file " + kNewState}};
  }

  // Runs the launcher with `setting` as its data directory, started through `wrapper` (a command
  // that ends by running the rest of its arguments), with a deadline that kills it.
  test::LauncherRun run(const std::string& mode, const fs::path& setting, const std::vector<std::string>& wrapper = {}) {
    return test::run_launcher(mode, setting, server_.url("/feed"), root_ / "peak", wrapper, std::chrono::seconds(20));
  }

  fs::path root_;
  std::string build_;
  LoopbackServer server_;
};

std::string last_line(const std::string& text) {
  if (text.empty()) return "";
  const std::size_t end = text.back() == '\n' ? text.size() - 1 : text.size();
  const std::size_t start = text.rfind('\n', end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

// A mount namespace of its own where `folder` is read-only, then the rest of the arguments.
std::vector<std::string> read_only(const fs::path& folder) {
  return {"unshare", "-m", "sh", "-c", "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"", folder.string()};
}

TEST_F(DataDir, PlantedFilesAndLinksNeverHangNeverReachOutsideAndNameTheirPath) {
  const std::string installed_to = "installed 2.0.0 to " + (home() / "game").string();
  const std::string link_refused = "error: Couldn't create " + (home() / "downloads").string() +
                                   ": Too many levels of symbolic links (os error 40)";
  std::optional<FifoFeeder> feeder;
  struct Case {
    std::string what;
    std::function<void()> plant;
    std::string mode;
    int code;
    std::string installed;  // what the report's "installed" line shows
    std::string last;       // the last line printed (standard error when the run fails)
    Tree inside;            // the whole data directory afterwards
    bool measure = false;   // whether the planted file could make memory balloon
    fs::path setting{};     // QUOR_NELITH_HOME when not the data directory itself
    std::vector<std::string> wrapper{};
  };
  const Tree fifo_state{{".", "dir"}, {"state.json", "fifo"}};
  const Case cases[] = {
      {"a FIFO at state.json with no writer", [&] { ::mkfifo((home() / "state.json").c_str(), 0644); }, "--status",
       0, "none", "latest    2.0.0", fifo_state, true},
      {"a FIFO at state.json fed forever",
       [&] {
         ::mkfifo((home() / "state.json").c_str(), 0644);
         feeder.emplace(home() / "state.json");
       },
       "--status", 0, "none", "latest    2.0.0", fifo_state, true},
      {"a 2 GiB sparse state.json",
       [&] {
         test::write_bytes(home() / "state.json", kOldState);
         fs::resize_file(home() / "state.json", 2048 * kMiB);
       },
       "--status", 0, "none", "latest    2.0.0", {{".", "dir"}, {"state.json", "file of 2147483648 bytes"}}, true},
      {"a valid record padded past 8 MiB",
       [&] { test::write_bytes(home() / "state.json", kOldState + std::string(8 * kMiB, ' ')); }, "--status", 0,
       "none", "latest    2.0.0",
       {{".", "dir"}, {"state.json", "file of " + std::to_string(kOldState.size() + 8 * kMiB) + " bytes"}}},
      {"a FIFO at the download", [&] { install_old(); ::mkfifo((home() / "downloads" / "b.tar.gz").c_str(), 0644); },
       "--update", 0, "1.0.0", installed_to, new_install()},
      {"a FIFO at the part file",
       [&] { install_old(); ::mkfifo((home() / "downloads" / "b.tar.gz.part").c_str(), 0644); }, "--update", 0,
       "1.0.0", installed_to, new_install()},
      {"a link at the part file to a file outside",
       [&] { install_old(); fs::create_symlink(outside() / "target", home() / "downloads" / "b.tar.gz.part"); },
       "--update", 0, "1.0.0", installed_to, new_install()},
      {"a link at state.json.tmp to a file outside",
       [&] { install_old(); fs::create_symlink(outside() / "target", home() / "state.json.tmp"); }, "--update", 0,
       "1.0.0", installed_to, new_install()},
      {"state.json a link to a record outside (read through, replaced by the new record)",
       [&] {
         install_old();
         fs::remove(home() / "state.json");
         fs::create_symlink(outside() / "record", home() / "state.json");
       },
       "--update", 0, "1.0.0", installed_to, new_install()},
      {"downloads a link to a folder outside",
       [&] {
         install_old();
         fs::remove(home() / "downloads");
         fs::create_symlink(outside() / "folder", home() / "downloads");
       },
       "--update", 1, "1.0.0", link_refused,
       [&] {
         Tree t = old_install();
         t["downloads"] = "link -> " + (outside() / "folder").string();
         return t;
       }()},
      {"downloads a link to game",
       [&] {
         install_old();
         fs::remove(home() / "downloads");
         fs::create_symlink("game", home() / "downloads");
       },
       "--update", 1, "1.0.0", link_refused,
       [&] {
         Tree t = old_install();
         t["downloads"] = "link -> game";
         return t;
       }()},
      {"a data directory that is a file",
       [&] {
         fs::remove(home());
         test::write_bytes(home(), "a file");
       },
       "--update", 1, "none", "error: Couldn't create " + home().string() + ": File exists (os error 17)",
       {{".", "file a file"}}},
      {"a read-only data directory", [&] { install_old(); fs::remove(home() / "install.lock"); }, "--update", 1,
       "1.0.0", "error: Couldn't create " + (home() / "install.lock").string() + ": Read-only file system (os error 30)",
       [&] {
         Tree t = old_install();
         t.erase("install.lock");
         return t;
       }(),
       false, {}, read_only(home())},
      {"a data directory to make in a read-only folder", [] {}, "--update", 1, "none",
       "error: Couldn't create " + (home() / "qn").string() + ": Read-only file system (os error 30)",
       {{".", "dir"}}, false, home() / "qn", read_only(home())},
      {"a data directory setting that is a link (followed: the user's own choice)",
       [&] { fs::create_directory_symlink(home(), root_ / "home-link"); }, "--update", 0, "none",
       "installed 2.0.0 to " + (root_ / "home-link" / "game").string(), new_install(), false, root_ / "home-link"},
  };

  reset();
  const auto plain = run("--status", home());
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  for (const auto& c : cases) {
    reset();
    c.plant();
    const Tree outside_before = tree_of(outside());
    const auto r = run(c.mode, c.setting.empty() ? home() : c.setting, c.wrapper);
    feeder.reset();
    EXPECT_FALSE(r.timed_out) << c.what;
    EXPECT_EQ(r.exit_code, c.code) << c.what << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("\ninstalled " + c.installed + "\n"), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_EQ(last_line(c.code == 0 ? r.out : r.err), c.last) << c.what;
    if (c.code == 0) {
      EXPECT_EQ(r.err, "") << c.what;
    }
    EXPECT_EQ(tree_of(home()), c.inside) << c.what;
    EXPECT_EQ(tree_of(outside()), outside_before) << c.what;
    const long over_kb = r.peak_rss_kb - plain.peak_rss_kb;
    std::printf("[ data dir ] %-80s %5lld ms, peak %6ld KiB (%+ld KiB over a plain --status)\n", c.what.c_str(),
                r.ms, r.peak_rss_kb, over_kb);
    if (test::measures_memory() && c.measure) {
      EXPECT_LE(over_kb * 1024, 16 * kMiB) << c.what;
    }
  }
}

}  // namespace
}  // namespace qn
