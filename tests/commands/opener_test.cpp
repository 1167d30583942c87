// open_path and open_site with a recording stand-in for the system opener first on PATH.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/command_harness.h"
#include "support/zip_builder.h"

namespace qn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each start writes "record.<pid>" with its argument count and arguments, one a line. While a
// file "hold" lies beside it, it then waits until a file "release" appears (or its folder goes).
const char* kOpenerScript = R"(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$#" "$@" > "$dir/record.$$.tmp"
mv "$dir/record.$$.tmp" "$dir/record.$$"
while [ -e "$dir/hold" ] && [ ! -e "$dir/release" ]; do sleep 0.01; done
)";

struct Opened {
  int pid = 0;
  std::string record;  // the argument count, then each argument, one a line
};

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The state letter of a process in /proc ('Z' for a zombie), or 0 when it no longer exists.
char process_state(int pid) {
  std::string stat;
  try {
    stat = read_bytes("/proc/" + std::to_string(pid) + "/stat");
  } catch (const std::exception&) {
    return 0;  // the process went away while its file was read (ESRCH)
  }
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

class Openers : public ::testing::Test {
 protected:
  Openers() : bin(h.home().parent_path() / "bin") {
    fs::create_directories(bin);
    write_bytes(bin / "xdg-open", kOpenerScript);
    ::chmod((bin / "xdg-open").c_str(), 0755);
    const char* path = ::getenv("PATH");
    if (path != nullptr) saved_path = path;
    ::setenv("PATH", (bin.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    h.set_feed("https://example.test:8443/api/releases/latest");
  }
  ~Openers() override {
    if (saved_path) {
      ::setenv("PATH", saved_path->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

  // The openers started so far, waiting (briefly) for `count` of them to have recorded.
  std::vector<Opened> opened(std::size_t count) {
    std::vector<Opened> found;
    poll_until([&] {
      found.clear();
      for (const auto& entry : fs::directory_iterator(bin)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("record.") && !name.ends_with(".tmp")) {
          found.push_back({std::stoi(name.substr(7)), read_bytes(entry.path())});
        }
      }
      return found.size() >= count;
    });
    return found;
  }
  void forget_records() {
    for (const auto& entry : fs::directory_iterator(bin)) {
      if (entry.path().filename().string().starts_with("record.")) fs::remove(entry.path());
    }
  }
  // Checks that one opener was started, with exactly `target` as its argument.
  void expect_opened(const std::string& target) {
    const auto started = opened(1);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].record, "1\n" + target + "\n");
    forget_records();
  }

  CommandHarness h;
  fs::path bin;
  std::optional<std::string> saved_path;
};

TEST_F(Openers, ReturnAtOnceAndTheFinishedOpenerIsCollected) {
  write_bytes(bin / "hold", "");
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(h.call("open_site", R"({"page":"download"})"), answer("null"));
  const auto started = opened(1);
  ASSERT_EQ(started.size(), 1u);
  // The opener still waits for its release: the call did not wait for it.
  EXPECT_NE(process_state(started[0].pid), 0);
  EXPECT_NE(process_state(started[0].pid), 'Z');
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);

  write_bytes(bin / "release", "");
  EXPECT_TRUE(poll_until([&] { return process_state(started[0].pid) == 0; }))
      << "the opener that ended is still a zombie (state " << process_state(started[0].pid) << ")";
}

TEST_F(Openers, OpenPathCreatesAndOpensTheChosenFolder) {
  const fs::path home = h.home();
  ASSERT_EQ(h.call("open_path", R"({"which":"blueprints"})"), answer("null"));
  EXPECT_TRUE(fs::is_directory(home / "user" / "blueprints"));
  expect_opened((home / "user" / "blueprints").string());

  ASSERT_EQ(h.call("open_path", R"({"which":"user"})"), answer("null"));
  expect_opened((home / "user").string());

  for (const char* other : {R"({"which":"USER"})", R"({"which":""})", R"({"which":"saves","page":"x"})"}) {
    ASSERT_EQ(h.call("open_path", other), answer("null")) << other;
    expect_opened(home.string());
  }
}

TEST_F(Openers, OpenSiteOpensPagesOfTheSite) {
  const std::pair<const char*, const char*> pages[] = {
      {"download", "https://example.test:8443/download"},
      {"///download", "https://example.test:8443/download"},
      {"", "https://example.test:8443/"},
      {"news/a b?x=1", "https://example.test:8443/news/a b?x=1"},
  };
  for (const auto& [page, address] : pages) {
    ASSERT_EQ(h.call("open_site", std::string(R"({"page":")") + page + "\"}"), answer("null")) << page;
    expect_opened(address);
  }
  for (const char* page : {"a/../b", "....", "https://evil.test", "x://y"}) {
    EXPECT_EQ(h.call("open_site", std::string(R"({"page":")") + page + "\"}"), message("Not a site page"));
  }
  EXPECT_TRUE(opened(0).empty()) << "nothing is opened for a refused page";
}

TEST_F(Openers, FailuresGiveTheSystemsText) {
  write_bytes(h.home().parent_path() / "data", "a file where the data directory should be");
  EXPECT_EQ(h.call("open_path", R"({"which":"user"})"), message("Not a directory (os error 20)"));
  fs::remove(h.home().parent_path() / "data");

  ::setenv("PATH", (h.home().parent_path() / "empty").c_str(), 1);
  EXPECT_EQ(h.call("open_site", R"({"page":"download"})"), message("No such file or directory (os error 2)"));
  // The folder is created before the opener fails, and stays.
  EXPECT_EQ(h.call("open_path", R"({"which":"user"})"), message("No such file or directory (os error 2)"));
  EXPECT_TRUE(fs::is_directory(h.home() / "user"));
}

}  // namespace
}  // namespace qn::test
