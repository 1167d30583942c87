#include "install/unpack_build.h"

#include <sys/stat.h>

#include <system_error>

#include "install/paths.h"
#include "install/unpack_tar.h"
#include "install/unpack_zip.h"
#include "platform/fs/file_io.h"
#include "platform/text/utf8.h"

namespace qn {
namespace {

bool ends_with(const std::string& text, std::string_view ending) {
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Removes a folder with everything in it, links not followed; a failure is ignored.
void remove_dir_tree(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace

std::optional<ArchiveKind> archive_kind(const std::filesystem::path& archive) {
  // Only ASCII letters can lower-case into these endings, so ASCII folding decides exactly as the
  // full Unicode mapping would.
  std::string text = utf8_lossy(archive.native());
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ends_with(text, ".zip")) return ArchiveKind::zip;
  if (ends_with(text, ".tar.gz") || ends_with(text, ".tgz")) return ArchiveKind::tar_gz;
  return std::nullopt;
}

Status unpack_build(const std::filesystem::path& archive) {
  const auto data = data_dir();
  const auto staging = path_join(data, "game.new");
  const auto previous = path_join(data, "game.old");
  const auto installed = game_dir();

  remove_dir_tree(staging);
  if (auto made = create_dir_tree(staging); !made) return made;

  const auto kind = archive_kind(archive);
  if (!kind) {
    remove_dir_tree(staging);
    return fail("Don't know how to unpack " + utf8_lossy(archive.native()));
  }
  const Status unpacked = *kind == ArchiveKind::zip ? unpack_zip(archive, staging) : unpack_tar(archive, staging);
  if (!unpacked) {
    remove_dir_tree(staging);
    return unpacked;
  }

  const auto executable = game_exe().filename();
  if (!path_exists(path_join(staging, executable))) {
    remove_dir_tree(staging);
    return fail("The download has no " + utf8_lossy(executable.native()));
  }

  remove_dir_tree(previous);
  struct stat st{};
  if (::stat(installed.c_str(), &st) == 0) {
    if (auto moved = rename_path(installed, previous); !moved) {
      return fail("Couldn't replace the old build (is the game still running?): " + moved.error());
    }
  }
  if (auto moved = rename_path(staging, installed); !moved) {
    (void)rename_path(previous, installed);  // one attempt to put the old build back
    return fail("Couldn't move the new build into place: " + moved.error());
  }
  remove_dir_tree(previous);
  return {};
}

}  // namespace qn
