// Text from outside on the terminal, through the built launcher: a feed's version, a URL, a
// state.json version and archive entry names reach standard output and standard error escaped
// and shortened, while state.json keeps what it was given; a NUL in a manifest text that would
// become a path, a URL or a version is refused before anything is fetched or installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "launcher_run.h"
#include "support/loopback_server.h"
#include "support/tar_builder.h"
#include "support/test_values.h"
#include "support/zip_builder.h"  // read_bytes

namespace qn {
namespace {

namespace fs = std::filesystem;
using test::LoopbackServer;
using test::Reply;

// The forged report of a hostile feed: it retitles the terminal, clears it and writes lines of
// its own. As a JSON string, and as the terminal must show it.
const std::string kForgedJson = R"(1.4.0\u001b]0;pwned\u0007\u001b[2J\ninstalled 9.9.9\rlatest    0.0.0)";
const std::string kForgedRaw = "1.4.0\x1b]0;pwned\x07\x1b[2J\ninstalled 9.9.9\rlatest    0.0.0";
const std::string kForgedShown = "1.4.0\\x1b]0;pwned\\x07\\x1b[2J\\x0ainstalled 9.9.9\\x0dlatest    0.0.0";

const std::string kMalformed = "error: The release manifest is malformed (error decoding response body)\n";

// True when `text` holds a byte that steers a terminal: C0 other than the line ends, DEL, or a
// C1 control as UTF-8.
bool has_control(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b < 0x20 && b != '\n') || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return true;
  }
  return false;
}

class OutsideText : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::fresh_test_folder("qn-outside");
    home_ = root_ / "home";
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(root_); }

  test::LauncherRun launch(const std::string& mode) {
    return test::run_launcher(mode, home_, feed());
  }
  std::string feed() const { return server_.url("/api/releases/latest"); }
  std::string head(const std::string& installed = "none") const { return test::status_head(home_, feed(), installed); }

  // Publishes a manifest whose texts are given as JSON string contents (escapes allowed).
  void publish(const std::string& version_json, const std::string& archive, const std::string& file_json,
               const std::string& url_json) {
    server_.route("/builds/game.tgz", Reply::ok(archive));
    server_.route("/api/releases/latest",
                  Reply::ok(R"({"version":")" + version_json + R"(","game":{"macos-universal":{"file":")" +
                            file_json + R"(","url":")" + url_json + R"(","size":)" + std::to_string(archive.size()) +
                            R"(,"sha256":")" + test::sha256_hex(archive) + R"("}}})"));
  }
  void publish(const std::string& version_json, const std::string& archive) {
    publish(version_json, archive, "builds/game.tgz", server_.url("/builds/game.tgz"));
  }

  static std::string build(const std::vector<test::TarItem>& items) {
    return test::gzip_member(test::tar_bytes(items));
  }
  static std::string good_build() { return build({test::tar_file("quor-nelith", "#!/bin/sh\n", 0755)}); }

  // What the data directory holds, file by file, below `home_`.
  std::vector<std::string> data_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(home_)) names.push_back(fs::relative(e.path(), home_));
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_, home_;
  LoopbackServer server_;
};

TEST_F(OutsideText, AHostileVersionIsShownEscapedAndStoredAsGiven) {
  publish(kForgedJson, good_build());

  auto r = launch("--status");
  EXPECT_EQ(r.out, head() + "latest    " + kForgedShown + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);

  r = launch("--update");
  EXPECT_EQ(r.out, head() + "latest    " + kForgedShown + "\ndownload ...\nverify ...\ninstalled " + kForgedShown +
                       " to " + (home_ / "game").string() + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  // The value is data: state.json keeps it whole, written with JSON's escapes.
  EXPECT_EQ(test::read_bytes(home_ / "state.json"),
            "{\n  \"installedVersion\": \"1.4.0\\u001b]0;pwned\\u0007\\u001b[2J\\ninstalled 9.9.9\\rlatest    "
            "0.0.0\",\n  \"installedFile\": \"builds/game.tgz\"\n}");

  // Every later run reads it back and shows it escaped again.
  r = launch("--update");
  EXPECT_EQ(r.out, head(kForgedShown) + "latest    " + kForgedShown + "\nup to date\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(has_control(r.out + r.err));
}

TEST_F(OutsideText, StateVersionsAndUrlsAreShownEscaped) {
  server_.route("/api/releases/latest", Reply::ok(R"({"version":"2.0"})"));
  struct Case {
    const char* what;
    std::string state_version_json;  // installedVersion in state.json, as JSON string contents
    std::string installed_shown;
  };
  const Case cases[] = {
      // A NUL is valid in a JSON string: the recorded version reads as what it is, shown escaped.
      {"a NUL and a clear-screen", R"(1.2\u0000\u001b[2J)", "1.2\\x00\\x1b[2J"},
      {"a C1 control sequence", R"(1.2\u009b2J\u0085)", "1.2\\u{9b}2J\\u{85}"},
      {"non-ASCII text", R"(1.2-\u00e9t\u00e9)", "1.2-\xC3\xA9t\xC3\xA9"},
  };
  for (const Case& c : cases) {
    const std::string state = R"({"installedVersion":")" + c.state_version_json + R"(","installedFile":null})";
    std::ofstream(home_ / "state.json", std::ios::binary) << state;
    const auto r = launch("--status");
    EXPECT_EQ(r.out, head(c.installed_shown) + "latest    2.0\n") << c.what;
    EXPECT_EQ(r.exit_code, 0) << c.what;
    EXPECT_EQ(test::read_bytes(home_ / "state.json"), state) << c.what;
  }

  // A download address from the feed that carries a C1 control and a very long path.
  const std::string archive = good_build();
  const std::string dead = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
  const std::string path = "/a" + std::string(300, 'p');
  publish("2.0", archive, "builds/game.tgz", dead + R"(/a\u009b2Jb)");
  fs::remove(home_ / "state.json");
  auto r = launch("--update");
  EXPECT_EQ(r.out, head() + "latest    2.0\n");
  EXPECT_EQ(r.err, "error: Download failed: error sending request for url (" + dead + "/a\\u{9b}2Jb)\n");
  EXPECT_EQ(r.exit_code, 1);
  publish("2.0", archive, "builds/game.tgz", dead + path);
  r = launch("--update");
  const std::string run = "(" + dead + path + ")";
  EXPECT_EQ(r.err, "error: Download failed: error sending request for url " + run.substr(0, 100) + "\xE2\x80\xA6" +
                       run.substr(run.size() - 99) + "\n");
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(OutsideText, EntryNamesInAFailedUnpackAreEscapedAndShortened) {
  const std::string forged = "x/\r\x1b[2Kinstalled 9.9.9 to /opt/game\x1b[8m";
  // 4,274 characters: components below the name limit, the whole beyond the path limit.
  std::string long_name = "x";
  while (long_name.size() + 201 <= 4273) long_name += "/" + std::string(200, 'a');
  long_name += "/" + std::string(4273 - long_name.size() - 1, 'b') + "z";
  ASSERT_EQ(long_name.size(), 4274u);

  // A run of more than 200 characters keeps its first 100 and last 99 with an ellipsis between.
  const auto shortened = [](const std::string& run) {
    return run.substr(0, 100) + "\xE2\x80\xA6" + run.substr(run.size() - 99);
  };
  struct Case {
    const char* what;
    std::vector<test::TarItem> items;
    std::string err;
  };
  const Case cases[] = {
      {"a forged line in a name",
       {test::tar_file("quor-nelith", "#!/bin/sh\n", 0755), test::tar_file("x", "a file"), test::tar_file(forged, "")},
       "error: Bad archive: failed to unpack `x/\\x0d\\x1b[2Kinstalled 9.9.9 to /opt/game\\x1b[8m`: File exists "
       "(os error 17)\n"},
      {"a name of 4,274 characters",
       {test::tar_file("quor-nelith", "#!/bin/sh\n", 0755), test::tar_file(long_name, "")},
       "error: Bad archive: failed to unpack " + shortened("`" + long_name + "`:") + " File name too long (os error 36)\n"},
  };
  for (const Case& c : cases) {
    fs::remove_all(home_);
    fs::create_directories(home_);
    publish("1.4.0", build(c.items));
    const auto r = launch("--update");
    EXPECT_EQ(r.out, head() + "latest    1.4.0\ndownload ...\nverify ...\n") << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_FALSE(fs::exists(home_ / "game")) << c.what;
    EXPECT_FALSE(fs::exists(home_ / "state.json")) << c.what;
  }
}

TEST_F(OutsideText, ANulInAManifestPathUrlOrVersionIsRefusedBeforeAnythingIsFetched) {
  const std::string archive = good_build();
  server_.route("/good", Reply::ok(archive));
  const std::string good = server_.url("/good");
  struct Case {
    const char* what;
    std::string version, file, url;
  };
  const Case cases[] = {
      {"a file name cut to another type", "1.4.0", R"(x.tar.gz\u0000.zip)", good},
      {"an address cut to another host", "1.4.0", "x.tar.gz", good + R"(\u0000@other.test:1/x)"},
      {"a version cut short", R"(1.4.0\u0000 9.9.9)", "x.tar.gz", good},
  };
  for (const Case& c : cases) {
    publish(c.version, archive, c.file, c.url);
    for (const char* mode : {"--status", "--update"}) {
      const auto r = launch(mode);
      EXPECT_EQ(r.out, head()) << c.what << " " << mode;
      EXPECT_EQ(r.err, kMalformed) << c.what << " " << mode;
      EXPECT_EQ(r.exit_code, 1) << c.what << " " << mode;
    }
  }
  EXPECT_EQ(server_.request_count("/good"), 0u);
  EXPECT_EQ(data_files(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qn
