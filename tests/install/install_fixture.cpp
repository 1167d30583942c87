/*
 * Gives each install test its own scratch folder under the system temporary directory, named by
 * process id and test name, holding "home", "outside" and "archives", with $QUOR_NELITH_HOME
 * pointing at "home" while the test runs. read_tree flattens a folder into a map from relative
 * path to kind, mode and content, so a whole tree can be checked with one EXPECT_EQ. Folders
 * locked with make_undeletable and registered through unlock_later are unlocked in TearDown before
 * the scratch tree is removed. UpdateTest serves a release feed from its loopback server and runs
 * the launcher's --update against it.
 */
#include "install_fixture.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "support/test_values.h"
#include "zip_builder.h"

namespace qn::test {
namespace {

namespace fs = std::filesystem;

// Formats permission bits without a leading zero, so 0755 becomes "755" and 0644 becomes "644", as
// the Tree strings spell them.
std::string octal(unsigned value) {
  std::ostringstream out;
  out << std::oct << value;
  return out.str();
}

// Reads the current attribute flags and writes them back with only the immutable bit changed, so
// other attributes are kept. Returns false if the open or either ioctl fails.
bool set_immutable(const fs::path& folder, bool on) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace

Tree read_tree(const fs::path& root) {
  Tree tree;
  std::error_code error;
  // A missing root gives an empty tree, and the loop stops quietly at the first error instead of
  // failing.
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::path path = it->path();
    const std::string relative = path.lexically_relative(root).string();
    struct stat st{};
    ::lstat(path.c_str(), &st);
    // Masking with 07777 drops the file-type bits and keeps the permission bits, so a regular file
    // with st_mode 0100755 is shown as "755".
    const std::string mode = octal(st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) {
      tree[relative] = "link -> " + fs::read_symlink(path).string();
    } else if (S_ISDIR(st.st_mode)) {
      tree[relative] = "dir " + mode;
    } else {
      tree[relative] = "file " + mode + " " + read_bytes(path);
    }
  }
  return tree;
}

bool make_undeletable(const fs::path& folder) {
  // Root ignores mode bits when deleting, so a 0555 folder would not stop it; the immutable
  // attribute does.
  if (::geteuid() == 0) return set_immutable(folder, true);
  return ::chmod(folder.c_str(), 0555) == 0;
}

void make_deletable(const fs::path& folder) {
  // The immutable flag is cleared first because an immutable folder refuses chmod too.
  if (::geteuid() == 0) set_immutable(folder, false);
  ::chmod(folder.c_str(), 0755);
}

void InstallTest::SetUp() {
  // A fixed umask of 022 makes new files 644 and new folders 755, which is what the expected trees
  // in the tests spell out.
  saved_umask_ = ::umask(022);
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // Parameterized test names contain '/', which would otherwise add an extra folder level to the
  // path.
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  // Including the process id keeps test binaries that run at the same time out of each other's
  // folders.
  scratch_ = fs::temp_directory_path() / ("qn-install-" + std::to_string(::getpid())) / name;
  fs::remove_all(scratch_);
  home_ = scratch_ / "home";
  outside_ = scratch_ / "outside";
  fs::create_directories(scratch_ / "archives");
  fs::create_directories(outside_);
  ::setenv("QUOR_NELITH_HOME", home_.c_str(), 1);
}

void InstallTest::TearDown() {
  for (const auto& folder : locked_) make_deletable(folder);
  ::umask(saved_umask_);
  ::unsetenv("QUOR_NELITH_HOME");
  std::error_code ignored;
  fs::remove_all(scratch_, ignored);
  fs::remove(scratch_.parent_path(), ignored);  // only once the last test has gone
}

void UpdateTest::publish(const std::string& version, const std::string& build) {
  server_.route("/builds/game.tgz", Reply::ok(build));
  server_.route("/api/releases/latest",
                Reply::ok(R"({"version":")" + version + R"(","game":{"macos-universal":{"file":"game.tgz","url":")" +
                          server_.url("/builds/game.tgz") + R"(","size":)" + std::to_string(build.size()) +
                          R"(,"sha256":")" + sha256_hex(build) + R"("}}})"));
}

std::map<std::string, std::optional<std::string>> UpdateTest::environment() const {
  return {{"QUOR_NELITH_HOME", home().string()}, {"QUOR_RELEASE_FEED", server_.url("/api/releases/latest")}};
}

ProcessOutput UpdateTest::update(const std::vector<std::string>& wrapper) {
  ProcessOptions options;
  options.args = wrapper;
  // The wrapper's words come first, so the wrapper is what actually runs and receives the launcher
  // and "--update" as its trailing arguments.
  options.args.insert(options.args.end(), {QN_LAUNCHER_PATH, "--update"});
  options.env = environment();
  options.timeout = std::chrono::seconds(60);
  return run_process(options);
}

}  // namespace qn::test
