#pragma once
// A fresh data directory per test ($QUOR_NELITH_HOME under a temporary folder), a place for
// archives outside it, and a readable picture of a folder tree for exact assertions.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback_server.h"
#include "support/run_process.h"

namespace qn::test {

/// The executable every test build carries.
inline const std::string kGame = "#!/bin/sh\necho game\n";

/// One path of a tree as a test sees it: "file 644 <content>", "dir 755", "link -> target".
using Tree = std::map<std::string, std::string>;

/// Describes every path below `root` (links not followed), relative to it.
Tree read_tree(const std::filesystem::path& root);

/// Makes a folder impossible to delete entries from, for this process: mode 0555 for a normal
/// user, the immutable attribute for root. False when the file system refuses.
bool make_undeletable(const std::filesystem::path& folder);
/// Undoes `make_undeletable`.
void make_deletable(const std::filesystem::path& folder);

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// The data directory of this test.
  const std::filesystem::path& home() const { return home_; }
  /// A path for a test archive, outside the data directory.
  std::filesystem::path archive(const std::string& name) const { return scratch_ / "archives" / name; }
  /// A folder outside the data directory where nothing may ever be written.
  const std::filesystem::path& outside() const { return outside_; }
  /// Remembers a folder to make deletable again before the temporary tree is removed.
  void unlock_later(const std::filesystem::path& folder) { locked_.push_back(folder); }

 private:
  std::filesystem::path scratch_;
  std::filesystem::path home_;
  std::filesystem::path outside_;
  std::vector<std::filesystem::path> locked_;
  mode_t saved_umask_ = 022;
};

/// An install test with a release feed on a loopback server and the real launcher's --update.
class UpdateTest : public InstallTest {
 protected:
  /// Publishes `build` (a gzip'd tar) as `version` in the feed.
  void publish(const std::string& version, const std::string& build);
  /// The launcher's data directory and feed.
  std::map<std::string, std::optional<std::string>> environment() const;
  /// The launcher's --update as this process's user, started through `wrapper` (a command that
  /// runs the rest of its arguments) when one is given.
  ProcessOutput update(const std::vector<std::string>& wrapper = {});

  LoopbackServer server_;
};

}  // namespace qn::test
