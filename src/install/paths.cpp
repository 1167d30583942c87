/*
 * Computes the launcher's on-disk locations from the environment. data_dir takes
 * $QUOR_NELITH_HOME, else a folder under the home directory, else a relative folder, and every
 * other path is joined onto it with path_join. The home directory is $HOME when it is non-empty,
 * else the user database's entry read through getpwuid_r.
 */
#include "install/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace qn {
namespace {

// The home directory: $HOME when set and not empty, else the user database's entry.
std::optional<std::filesystem::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::filesystem::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system suggests no size, and a fixed 16384-byte buffer is used
  // then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path path_join(const std::filesystem::path& base, const std::filesystem::path& name) {
  const std::string& b = base.native();
  // An empty base returns `name` unchanged, so an empty $QUOR_NELITH_HOME yields bare relative
  // paths such as "state.json".
  if (b.empty()) return name;
  // Base "/home/bob/" with "Library" gives "/home/bob/Library", with no doubled slash.
  if (b.back() == '/') return std::filesystem::path(b + name.native());
  return std::filesystem::path(b + "/" + name.native());
}

std::filesystem::path data_dir() {
  // Only presence is tested here, so an empty value is used as it stands, unlike an empty $HOME.
  if (const char* home = std::getenv("QUOR_NELITH_HOME"); home != nullptr) return std::filesystem::path(home);
  if (auto home = home_directory()) {
    return path_join(path_join(path_join(*home, "Library"), "Application Support"), "quor-nelith");
  }
  return path_join(".", "quor-nelith");
}

std::filesystem::path state_path() { return path_join(data_dir(), kStateFileName); }
std::filesystem::path downloads_dir() { return path_join(data_dir(), kDownloadsName); }
std::filesystem::path game_dir() { return path_join(data_dir(), "game"); }
std::filesystem::path game_exe() { return path_join(game_dir(), "quor-nelith"); }
std::filesystem::path user_dir() { return path_join(data_dir(), "user"); }

}  // namespace qn
