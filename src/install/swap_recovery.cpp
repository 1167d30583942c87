/*
 * Renames game.old back to game only when lstat reports game absent and game.old is a real folder,
 * not a link.
 */
#include "install/swap_recovery.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "install/paths.h"

namespace qn {

void recover_interrupted_swap() {
  const auto game = game_dir();
  const auto old = path_join(data_dir(), "game.old");
  struct stat st{};
  // Any other lstat failure also leaves both as they are.
  if (::lstat(game.c_str(), &st) == 0 || errno != ENOENT) return;
  if (::lstat(old.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  std::rename(old.c_str(), game.c_str());
}

}  // namespace qn
