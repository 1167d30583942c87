/*
 * Checks the state.json reader, writer and text form against real files in a per-test folder that
 * QUOR_NELITH_HOME points at. Reading cases go through load_state, so every bad input must show up
 * as nothing installed; writing cases inspect what is left on disk, including links planted at
 * both names and failed writes.
 */
#include "install/state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "install/paths.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

class StateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named by process ID and test name, so separate tests and parallel runs never share a folder.
    dir_ = fs::temp_directory_path() / ("qn-state-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // load_state and save_state find state.json through this variable, so setting it here points
    // them at dir_.
    setenv("QUOR_NELITH_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    // Gives every permission back first, so remove_all can enter and empty the folder however a
    // test left it.
    fs::permissions(dir_, fs::perms::all, fs::perm_options::add);
    fs::remove_all(dir_);
    unsetenv("QUOR_NELITH_HOME");
  }
  // Binary mode keeps bytes such as CR, NUL and a BOM exactly as the cases give them.
  void write(const std::string& text) { std::ofstream(dir_ / "state.json", std::ios::binary) << text; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

TEST_F(StateFile, ReadsBothFormsAndTreatsEverythingElseAsNothingInstalled) {
  struct Case { std::string text; std::optional<std::string> version, file; };
  // Accepted: the object form, with keys in any order and unknown keys skipped even when nested a
  // million deep or holding numbers beyond a double's range, and the two-element array form.
  // Everything else reads as nothing: a wrong array length, a repeated key, a non-string value,
  // trailing text, a differently cased key, a leading BOM, a bare string or null, unclosed braces,
  // and text after a NUL, whose case passes 33 (26 + 1 + 6) as the length so the NUL and what
  // follows are kept.
  const Case cases[] = {
      {R"({"installedVersion":"1.2","installedFile":null})", "1.2", std::nullopt},
      {R"(["1.2",null])", "1.2", std::nullopt},
      {" \n{\"installedFile\":\"b/x.tgz\",\"other\":[1,{\"a\":2}],\"installedVersion\":\"1\\u00e9\"}\r\n", "1\xC3\xA9", "b/x.tgz"},
      {R"({})", std::nullopt, std::nullopt},
      {R"(["1.2"])", std::nullopt, std::nullopt},
      {R"(["1.2",null,null])", std::nullopt, std::nullopt},
      {R"({"installedVersion":"1","installedVersion":"1"})", std::nullopt, std::nullopt},
      {R"({"installedVersion":12})", std::nullopt, std::nullopt},
      {R"({"installedVersion":"1.2"} x)", std::nullopt, std::nullopt},
      {R"({"InstalledVersion":"1.2"})", std::nullopt, std::nullopt},
      {"\xEF\xBB\xBF{\"installedVersion\":\"1.2\"}", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"\"1.2\"", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
      {std::string("{\"installedVersion\":\"1.2\"}\0<html>", 33), std::nullopt, std::nullopt},
      {"{\"x\":" + std::string(1000000, '[') + std::string(1000000, ']') + ",\"installedVersion\":\"1.2\"}", "1.2", std::nullopt},
      {R"({"x":1e400,"y":)" + std::string(401, '1') + R"(,"installedVersion":"1.2"})", "1.2", std::nullopt},
      {std::string(1000000, '{'), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    write(c.text);
    const State s = load_state();
    // Only 60 bytes are shown, since some cases are megabytes long.
    EXPECT_EQ(s.installed_version, c.version) << c.text.substr(0, 60);
    EXPECT_EQ(s.installed_file, c.file) << c.text.substr(0, 60);
  }
}

TEST_F(StateFile, MissingFileOrFolderReadsAsNothingInstalled) {
  EXPECT_FALSE(load_state().installed_version);
  // A folder at state.json is not a regular file, so it too reads as nothing installed.
  fs::create_directory(dir_ / "state.json");
  EXPECT_FALSE(load_state().installed_version);
}

// (FIFOs and devices at state.json are run through the launcher itself, with a deadline.)
TEST_F(StateFile, ReadsOnlyARegularFileUpToTheCap) {
  const std::string record = R"({"installedVersion":"1.2"})";
  // A sibling of dir_, not inside it, so TearDown leaves it and this test removes it at the end.
  const fs::path outside = dir_.string() + "-outside";
  fs::create_directories(outside);
  std::ofstream(outside / "record") << record;
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::optional<std::string> version;
  };
  // Space padding keeps the record valid JSON, so only size decides: exactly kMaxStateBytes still
  // reads, one byte more does not.
  const Case cases[] = {
      {"a record padded to the cap", [&] { write(record + std::string(kMaxStateBytes - record.size(), ' ')); }, "1.2"},
      {"one byte past the cap", [&] { write(record + std::string(kMaxStateBytes - record.size() + 1, ' ')); },
       std::nullopt},
      {"a link to a record (read through)", [&] { fs::create_symlink(outside / "record", dir_ / "state.json"); },
       "1.2"},
      {"a dangling link", [&] { fs::create_symlink(outside / "none", dir_ / "state.json"); }, std::nullopt},
  };
  for (const auto& c : cases) {
    // Cleared before each plant, since create_symlink fails on a name that exists.
    fs::remove(dir_ / "state.json");
    c.plant();
    EXPECT_EQ(load_state().installed_version, c.version) << c.what;
  }
  fs::remove_all(outside);
}

TEST_F(StateFile, WritingReplacesLinksAtBothNamesAndNeverWritesThroughThem) {
  const fs::path outside = dir_.string() + "-outside";
  fs::create_directories(outside);
  std::ofstream(outside / "a") << "outside a";
  std::ofstream(outside / "b") << "outside b";
  fs::create_symlink(outside / "a", dir_ / "state.json.tmp");
  fs::create_symlink(outside / "b", dir_ / "state.json");
  ASSERT_TRUE(save_state(State{"2.0", "new.tgz"}));
  // symlink_status does not follow links, so this shows state.json is now a file of its own, not
  // the planted link.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "state.json")));
  EXPECT_EQ(load_state().installed_version, "2.0");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "state.json.tmp")));
  // Both link targets keep their text, so neither name was written through.
  EXPECT_EQ(read(outside / "a"), "outside a");
  EXPECT_EQ(read(outside / "b"), "outside b");
  fs::remove_all(outside);
}

TEST_F(StateFile, WritesTheExactFourLineFormAndReadsItBack) {
  ASSERT_TRUE(save_state(State{"1.2.3", "builds/latest.tgz"}));
  EXPECT_EQ(read(dir_ / "state.json"),
            "{\n  \"installedVersion\": \"1.2.3\",\n  \"installedFile\": \"builds/latest.tgz\"\n}");
  EXPECT_FALSE(fs::exists(dir_ / "state.json.tmp"));
  EXPECT_EQ(state_text(State{std::nullopt, "a\"b\n\x01/\xC3\xA9"}),
            "{\n  \"installedVersion\": null,\n  \"installedFile\": \"a\\\"b\\n\\u0001/\xC3\xA9\"\n}");
  const State back = load_state();
  EXPECT_EQ(back.installed_version, "1.2.3");
  EXPECT_EQ(back.installed_file, "builds/latest.tgz");
}

TEST_F(StateFile, CreatesAMissingDataDirectory) {
  setenv("QUOR_NELITH_HOME", (dir_ / "a" / "b").c_str(), 1);
  ASSERT_TRUE(save_state(State{"1", "f"}));
  EXPECT_TRUE(fs::exists(dir_ / "a" / "b" / "state.json"));
}

TEST_F(StateFile, FailedWriteLeavesThePreviousFile) {
  ASSERT_TRUE(save_state(State{"1.0", "old.tgz"}));
  const std::string before = read(dir_ / "state.json");
  // A parent that is a file.
  std::ofstream(dir_ / "plain") << "x";
  // The data directory would have to be made under a plain file, which the OS refuses.
  setenv("QUOR_NELITH_HOME", (dir_ / "plain" / "qn").c_str(), 1);
  auto r = save_state(State{"2.0", "new.tgz"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
  setenv("QUOR_NELITH_HOME", dir_.c_str(), 1);
  // A temporary file that cannot be created (a folder stands in its place).
  fs::create_directory(dir_ / "state.json.tmp");
  r = save_state(State{"2.0", "new.tgz"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read(dir_ / "state.json"), before);
}

}  // namespace
}  // namespace qn
