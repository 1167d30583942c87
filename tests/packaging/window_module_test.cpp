// The launcher and its window module as they lie on disk: the executable looks for the module at
// ../lib/quor-nelith-launcher/ from its own folder. Each case copies the built executable into a
// fresh tree and puts a module (or none, or a broken one) there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/loopback_server.h"
#include "support/run_process.h"
#include "support/zip_builder.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using test::LoopbackServer;
using test::Reply;
using test::read_bytes;
using test::write_bytes;

// The feed that the --status test serves; only its version appears in the expected report, as
// "latest    2.0.0".
const std::string kManifest =
    R"({"version":"2.0.0","game":{"macos-universal":{"file":"g.tgz","url":"http://127.0.0.1:1/g.tgz","size":1,"sha256":"00"}}})";

// Each test gets a fresh tree under /tmp with bin/, lib/quor-nelith-launcher/ and home/. The built
// launcher is copied into bin, so its ../lib lookup lands inside this tree and the tests control
// what sits there.
class WindowModule : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so pattern holds the created folder's path afterwards.
    char pattern[] = "/tmp/qn-module-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "lib" / "quor-nelith-launcher");
    fs::create_directories(root_ / "home");
    // The launcher is copied rather than run from the build: the module path is resolved from the
    // executable's own folder.
    fs::copy_file(QN_LAUNCHER_PATH, launcher());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path launcher() const { return root_ / "bin" / "quor-nelith-launcher"; }
  // The one path the launcher tries. Tests put a file here, or leave it empty.
  fs::path module() const { return root_ / "lib" / "quor-nelith-launcher" / "quor-nelith-window.so"; }

  // Window mode (no switch) with no display: a loaded module ends at the toolkit's start.
  test::ProcessOutput run(std::vector<std::string> args, const std::string& feed = "http://127.0.0.1:1/") {
    test::ProcessOptions o;
    o.args = {launcher().string()};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env["QUOR_NELITH_HOME"] = (root_ / "home").string();
    o.env["QUOR_RELEASE_FEED"] = feed;
    o.env["DISPLAY"] = std::nullopt;
    o.env["WAYLAND_DISPLAY"] = std::nullopt;
    // Bounds a launcher that hangs, so the suite still ends.
    o.timeout = std::chrono::seconds(60);
    return test::run_process(o);
  }

  fs::path root_;
};

// Every case must fail in the same way, with and without --play. Stderr holds exactly one line (a
// prefix, the module path and the loader's text), stdout is empty and the exit code is 101.
TEST_F(WindowModule, MissingOrBrokenModuleEndsWindowModeWithOneMessageAndCode101) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> place;
    std::string error;  // dlerror's text after the module's path
  };
  // The texts are those of the dynamic loader. The last case names the mangled form of
  // qn::symbol_missing_from_launcher, which the misfit module calls but this executable lacks.
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, "cannot open shared object file: No such file or directory"},
      {"not an object file", [](const fs::path& m) { write_bytes(m, std::string(4096, '#')); },
       "invalid ELF header"},
      {"cut short", [](const fs::path& m) { write_bytes(m, read_bytes(QN_WINDOW_MODULE).substr(0, 32)); },
       "file too short"},
      {"a library without the entry", [](const fs::path& m) { fs::copy_file(QN_FOREIGN_MODULE, m); },
       "undefined symbol: qn_window_main"},
      {"built for another executable", [](const fs::path& m) { fs::copy_file(QN_MISFIT_MODULE, m); },
       "undefined symbol: _ZN2qn28symbol_missing_from_launcherEv"},
  };
  for (const auto& c : cases) {
    // Cleared first because fs::copy_file throws when the target already exists from the previous
    // case.
    fs::remove(module());
    c.place(module());
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--play"}}) {
      auto r = run(args);
      EXPECT_EQ(r.err, "cannot load the window module: " + module().string() + ": " + c.error + "\n") << c.name;
      EXPECT_EQ(r.out, "") << c.name;
      EXPECT_EQ(r.exit_code, 101) << c.name;
    }
  }
}

// With --status, an absent module and a broken one both give the same full report, an empty stderr
// and exit 0.
TEST_F(WindowModule, CommandLineModeNeedsNoModule) {
  LoopbackServer server;
  server.route("/feed", Reply::ok(kManifest));
  const std::string feed = server.url("/feed");
  // Home is fresh, so nothing is installed yet; "latest" comes from kManifest.
  const std::string report = "data      " + (root_ / "home").string() + "\nfeed      " + feed +
                             "\ninstalled none\nlatest    2.0.0\n";
  for (const bool broken : {false, true}) {
    fs::remove(module());
    // A text file where the module should be, which the loader would reject.
    if (broken) write_bytes(module(), "not a module");
    auto r = run({"--status"}, feed);
    EXPECT_EQ(r.out, report) << broken;
    EXPECT_EQ(r.err, "") << broken;
    EXPECT_EQ(r.exit_code, 0) << broken;
  }
}

// With the real module loaded, the run fails later, at the toolkit's start. It has the same code
// 101 as a load failure, so only the message prefix tells the two apart.
TEST_F(WindowModule, ModuleInPlaceRunsWindowModeUpToTheDisplay) {
  fs::copy_file(QN_WINDOW_MODULE, module());
  auto r = run({});
  // rfind(prefix, 0) == 0 is a starts-with check.
  EXPECT_EQ(r.err.rfind("error while running the launcher: ", 0), 0u) << r.err;
  EXPECT_EQ(r.exit_code, 101);
}

TEST(LauncherExecutable, LoadsNoToolkitLibrary) {
  test::ProcessOptions o;
  o.args = {"ldd", QN_LAUNCHER_PATH};
  auto r = test::run_process(o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // libcurl must be listed, which shows that ldd printed a dependency list at all.
  ASSERT_NE(r.out.find("libcurl"), std::string::npos) << r.out;
  for (const char* toolkit : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libSDL2", "libsoup"}) {
    EXPECT_EQ(r.out.find(toolkit), std::string::npos) << toolkit << " in\n" << r.out;
  }
}

// The module's libraries bind their symbols among themselves first; a variable that the executable
// copied into itself would then exist twice. (Sanitizer builds keep the plain binding order, and
// their runtime's own variables are copied.)
TEST(LauncherExecutable, HasNoCopyRelocations) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The skip reason comes from the comment above: sanitizer runtimes make copy relocations of
  // their own.
  GTEST_SKIP() << "sanitizer build: the module is bound in the plain order";
#endif
  test::ProcessOptions o;
  o.args = {"readelf", "--relocs", "--wide", QN_LAUNCHER_PATH};
  auto r = test::run_process(o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A jump slot shows that readelf listed relocations, so the absence of _COPY below means
  // something.
  ASSERT_NE(r.out.find("_JUMP_SLOT"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("_COPY "), std::string::npos) << r.out;
}

// BIND_NOW makes the loader resolve every symbol at load time, which is why the misfit module
// fails at load. nm must list qn_window_main as the only defined dynamic symbol.
TEST(WindowModuleFile, BindsAtLoadAndExportsOnlyItsEntry) {
  test::ProcessOptions o;
  o.args = {"readelf", "--dynamic", QN_WINDOW_MODULE};
  auto dynamic = test::run_process(o);
  ASSERT_EQ(dynamic.exit_code, 0) << dynamic.err;
  EXPECT_NE(dynamic.out.find("BIND_NOW"), std::string::npos) << dynamic.out;
  o.args = {"nm", "--dynamic", "--defined-only", "--format=just-symbols", QN_WINDOW_MODULE};
  auto exported = test::run_process(o);
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_EQ(exported.out, "qn_window_main\n");
}

}  // namespace
}  // namespace qn
