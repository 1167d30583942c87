/*
 * Moves an existing "game" aside to "game.old", then renames "game.new" into "game"; when the
 * second rename fails, one rename of "game.old" back is tried and the first error is reported.
 */
#include "install/build_swap.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include "platform/fs/os_error.h"

namespace qn {

Status swap_in_new_build(int data) {
  struct stat st{};
  if (::fstatat(data, "game", &st, 0) == 0 && ::renameat(data, "game", data, "game.old") != 0) {
    return fail("Couldn't replace the old build (is the game still running?): " + last_os_error_text());
  }
  if (::renameat(data, "game.new", data, "game") != 0) {
    const std::string error = last_os_error_text();
    (void)::renameat(data, "game.old", data, "game");  // one attempt to put the old build back
    return fail("Couldn't move the new build into place: " + error);
  }
  return {};
}

}  // namespace qn
