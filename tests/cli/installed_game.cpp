#include "installed_game.h"

#include <fstream>

#include "install/remove_tree.h"
#include "support/test_values.h"
#include "support/zip_builder.h"  // read_bytes

namespace qn::test {

namespace fs = std::filesystem;

void InstalledGame::SetUp() {
  root_ = fresh_test_folder("qn-installed");
  home_ = root_ / "home";
  reset();
}

// Built trees may be deeper than a recursive removal by path can take.
void InstalledGame::TearDown() { (void)remove_tree(root_); }

void InstalledGame::reset() {
  (void)remove_tree(home_);
  fs::create_directories(home_ / "game");
  std::ofstream(home_ / "game" / "quor-nelith") << "old build";
  std::ofstream(home_ / "state.json") << kOldState;
}

void InstalledGame::publish(const std::string& archive, const std::string& file) {
  server_.route("/b/" + file, Reply::ok(archive));
  server_.route("/feed", Reply::ok(R"({"version":"2.0.0","game":{"macos-universal":{"file":")" + file +
                                   R"(","url":")" + server_.url("/b/" + file) + R"(","size":)" +
                                   std::to_string(archive.size()) + R"(,"sha256":")" + sha256_hex(archive) +
                                   R"("}}})"));
}

LauncherRun InstalledGame::update(const std::vector<std::string>& wrapper) {
  return run_launcher("--update", home_, server_.url("/feed"), root_ / "peak", wrapper, std::chrono::seconds(120));
}

std::string InstalledGame::last_error_line(const std::string& err) {
  std::string text = err;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
}

void InstalledGame::expect_nothing_changed(const std::string& what) {
  EXPECT_FALSE(fs::exists(home_ / "game.new")) << what;
  EXPECT_FALSE(fs::exists(home_ / "game.old")) << what;
  EXPECT_EQ(read_bytes(home_ / "game" / "quor-nelith"), "old build") << what;
  EXPECT_EQ(std::distance(fs::directory_iterator(home_ / "game"), fs::directory_iterator()), 1) << what;
  EXPECT_EQ(read_bytes(home_ / "state.json"), kOldState) << what;
}

}  // namespace qn::test
