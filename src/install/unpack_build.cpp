#include "install/unpack_build.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "install/contained_dir.h"
#include "install/paths.h"
#include "install/unpack_tar.h"
#include "install/unpack_zip.h"
#include "platform/fs/file_io.h"
#include "platform/fs/os_error.h"
#include "platform/text/utf8.h"

namespace qn {
namespace {

bool ends_with(const std::string& text, std::string_view ending) {
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Removes a folder with everything in it, links not followed, whatever modes the build gave its
// folders; a failure is ignored.
void remove_dir_tree(const std::filesystem::path& path) { (void)remove_tree(path); }

// The folder's path as messages show it: links resolved.
std::string shown_path(const std::filesystem::path& path) {
  std::error_code error;
  const auto resolved = std::filesystem::weakly_canonical(path, error);
  return error ? path.string() : resolved.string();
}

Status unpack_into(ArchiveKind kind, const std::filesystem::path& archive, const std::filesystem::path& staging) {
  auto into = ContainedDir::open(staging);
  if (!into) return fail(into.error());
  const std::string shown = shown_path(staging);
  if (kind == ArchiveKind::zip) return unpack_zip(archive, *into, shown);
  return unpack_tar(archive, *into, shown);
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

  // A "game.new" that cannot be emptied is never written into: whatever stayed in it (a link
  // left by an earlier run, say) must not become part of the new build.
  if (auto emptied = remove_tree(staging); !emptied && emptied.error() != ENOENT && emptied.error() != ENOTDIR) {
    return fail(os_error_text(emptied.error()));
  }
  if (auto made = create_dir_tree(staging); !made) return made;

  const auto kind = archive_kind(archive);
  if (!kind) {
    remove_dir_tree(staging);
    return fail("Don't know how to unpack " + utf8_lossy(archive.native()));
  }
  const Status unpacked = unpack_into(*kind, archive, staging);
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
