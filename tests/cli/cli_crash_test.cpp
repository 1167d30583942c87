// Crash safety of --update: the process is killed with SIGKILL at random moments of many runs
// (during the download, the unpack and the swap). After each kill the installed game is either
// the previous build, intact, or the new one, complete; state.json reads; and a following
// --update succeeds.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "support/loopback_server.h"
#include "support/run_process.h"
#include "support/test_values.h"
#include "support/zip_builder.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using test::sha256_hex;

std::string read_file(const fs::path& p) { return test::read_bytes(p); }
using Clock = std::chrono::steady_clock;
using test::LoopbackServer;
using test::Reply;

// Every file below `dir` with its content: two trees compare equal exactly when both match.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = read_file(e.path());
  }
  return out;
}

class CliCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qn-crash-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A build of `files` small files plus one larger file, as tar.gz bytes.
  std::string make_build(const std::string& tag, int files) {
    const fs::path stage = root_ / ("stage-" + tag);
    std::mt19937 rng(files);
    for (int i = 0; i < files; ++i) {
      fs::create_directories(stage / "data" / std::to_string(i % 20));
      std::string content(2048, '\0');
      for (auto& c : content) c = static_cast<char>(rng());
      std::ofstream(stage / "data" / std::to_string(i % 20) / (std::to_string(i) + ".bin"), std::ios::binary) << content;
    }
    std::ofstream(stage / "quor-nelith") << "#!/bin/sh\necho " << tag << "\n";
    fs::permissions(stage / "quor-nelith", fs::perms(0755));
    test::ProcessOptions o;
    o.args = {"tar", "-C", stage.string(), "-czf", stage.string() + ".tgz", "."};
    EXPECT_EQ(test::run_process(o).exit_code, 0);
    return read_file(stage.string() + ".tgz");
  }

  void publish(const std::string& version, const std::string& archive) {
    // Pieces with pauses so that the download lasts long enough to be interrupted.
    server_.route("/b/" + version + ".tgz", Reply::ok(archive).in_pieces(64 * 1024, std::chrono::milliseconds(4)));
    server_.route("/feed", Reply::ok(R"({"version":")" + version + R"(","game":{"macos-universal":{"file":")" +
                                     version + R"(.tgz","url":")" + server_.url("/b/" + version + ".tgz") +
                                     R"(","size":)" + std::to_string(archive.size()) + R"(,"sha256":")" +
                                     sha256_hex(archive) + R"("}}})"));
  }

  std::vector<std::string> env_strings(const fs::path& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("QUOR_NELITH_HOME=" + home.string());
    env.push_back("QUOR_RELEASE_FEED=" + server_.url("/feed"));
    return env;
  }

  int update(const fs::path& home) {
    test::ProcessOptions o;
    o.args = {QN_LAUNCHER_PATH, "--update"};
    o.env["QUOR_NELITH_HOME"] = home.string();
    o.env["QUOR_RELEASE_FEED"] = server_.url("/feed");
    return test::run_process(o).exit_code;
  }

  // Starts --update and kills it with SIGKILL after `delay`; true when it was still running.
  bool update_killed_after(const fs::path& home, std::chrono::microseconds delay) {
    auto env = env_strings(home);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      char* argv[] = {const_cast<char*>(QN_LAUNCHER_PATH), const_cast<char*>("--update"), nullptr};
      execve(QN_LAUNCHER_PATH, argv, envp.data());
      _exit(127);
    }
    std::this_thread::sleep_for(delay);
    const bool running = waitpid(pid, nullptr, WNOHANG) == 0;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return running;
  }

  fs::path root_;
  LoopbackServer server_;
};

TEST_F(CliCrash, KilledUpdatesNeverLeaveAHalfInstalledGame) {
  const fs::path tmpl = root_ / "template";
  publish("1.0.0", make_build("old", 300));
  ASSERT_EQ(update(tmpl), 0);
  const auto old_tree = tree(tmpl / "game");
  const std::string old_state = read_file(tmpl / "state.json");
  publish("2.0.0", make_build("new", 800));

  // One undisturbed run gives the duration over which kill moments are spread.
  const fs::path probe = root_ / "probe";
  fs::copy(tmpl, probe, fs::copy_options::recursive);
  const auto start = Clock::now();
  ASSERT_EQ(update(probe), 0);
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  const auto new_tree = tree(probe / "game");
  const std::string new_state = read_file(probe / "state.json");
  ASSERT_NE(old_tree, new_tree);

  std::mt19937 rng(20261217);
  // Half of the kills anywhere in the run, half in its last stretch, where the unpack and the
  // swap happen after the longer download.
  std::uniform_int_distribution<long> anywhere(0, full.count() * 11 / 10);
  std::uniform_int_distribution<long> late(full.count() * 6 / 10, full.count() * 11 / 10);
  std::map<std::string, int> outcomes;
  int runs = 0;
  // Bounded by count and by time: a slow machine runs fewer rounds, each as strict.
  const auto budget_end = Clock::now() + std::chrono::seconds(45);
  while (runs < 30 && Clock::now() < budget_end) {
    ++runs;
    const fs::path home = root_ / ("run" + std::to_string(runs));
    fs::copy(tmpl, home, fs::copy_options::recursive);
    const long at = runs % 2 == 0 ? late(rng) : anywhere(rng);
    const bool killed = update_killed_after(home, std::chrono::microseconds(at));

    const auto game = tree(home / "game");
    const std::string state = read_file(home / "state.json");
    std::string outcome;
    if (game == old_tree) {
      outcome = "previous build intact";
      if (fs::exists(home / "game.new")) {
        outcome += ", killed while unpacking";
      } else if (fs::exists(home / "downloads" / "2.0.0.tgz.part")) {
        outcome += ", killed while downloading";
      }
    } else if (game == new_tree) {
      outcome = "new build complete";
    } else if (!fs::exists(home / "game") && tree(home / "game.old") == old_tree) {
      outcome = "killed between the two renames";
    } else {
      ADD_FAILURE() << "run " << runs << ": game is neither the old nor the new build";
      outcome = "broken";
    }
    EXPECT_TRUE(state == old_state || state == new_state) << "run " << runs << ": " << state;
    if (!killed) outcome += " (finished before the kill)";
    ++outcomes[outcome];

    ASSERT_EQ(update(home), 0) << "run " << runs << ": the update after the kill failed";
    EXPECT_EQ(tree(home / "game"), new_tree) << "run " << runs;
    EXPECT_EQ(read_file(home / "state.json"), new_state) << "run " << runs;
    fs::remove_all(home);
  }
  std::cout << "[ crash ] " << runs << " killed --update runs over " << full.count() / 1000 << " ms each:\n";
  for (const auto& [what, count] : outcomes) std::cout << "[ crash ]   " << count << " x " << what << "\n";
  EXPECT_GE(runs, 3);
}

}  // namespace
}  // namespace qn
