#include "install/unpack_build.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "install/build_swap.h"
#include "install/data_dir_fd.h"
#include "install/unpack_child.h"
#include "platform/fs/os_error.h"
#include "platform/fs/unique_fd.h"
#include "platform/text/utf8.h"

namespace qn {
namespace {

// The text of a failure of the extraction itself, for the archive's kind.
std::string bad_archive(ArchiveKind kind, const std::string& reason) {
  return (kind == ArchiveKind::zip ? "Bad zip: " : "Bad archive: ") + reason;
}

// Prepares "game.new" as an unpack would (its failure comes first), then gives `failure`.
Status fail_after_prepare(int data, const std::string& failure) {
  const ChildOutcome prepared = run_unpack_child(ChildJob::prepare, data);
  if (prepared.reported && !prepared.status) return prepared.status;
  return fail(failure);
}

// Removes a "game.old" that is there; its outcome is ignored.
void remove_previous_build(int data) {
  struct stat st{};
  if (::fstatat(data, "game.old", &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return;
  (void)run_unpack_child(ChildJob::clean_old, data);
}

}  // namespace

std::optional<ArchiveKind> archive_kind(const std::filesystem::path& archive) {
  // Only ASCII letters can lower-case into these endings, so ASCII folding decides exactly as the
  // full Unicode mapping would.
  std::string text = utf8_lossy(archive.native());
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (text.ends_with(".zip")) return ArchiveKind::zip;
  if (text.ends_with(".tar.gz") || text.ends_with(".tgz")) return ArchiveKind::tar_gz;
  return std::nullopt;
}

Status unpack_build(const std::filesystem::path& archive) {
  const auto opened = open_data_dir(true);
  if (!opened) return fail(opened.error());
  const UniqueFd& data = *opened;

  const auto kind = archive_kind(archive);
  if (!kind) return fail_after_prepare(data.get(), "Don't know how to unpack " + utf8_lossy(archive.native()));
  // Never blocking on something that is not a file; the child takes regular files only.
  const UniqueFd file(::open(archive.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return fail_after_prepare(data.get(), last_os_error_text());
  struct stat st{};
  if (::fstat(file.get(), &st) != 0) return fail(last_os_error_text());
  if (!S_ISREG(st.st_mode)) return fail_after_prepare(data.get(), bad_archive(*kind, "not a regular file"));

  const auto job = *kind == ArchiveKind::zip ? ChildJob::unpack_zip : ChildJob::unpack_tar;
  const ChildOutcome outcome = run_unpack_child(job, data.get(), file.get());
  if (!outcome.reported) {
    // The child ended without finishing: whatever it left of "game.new" goes, by a child as
    // confined as the first. "game" was never touched.
    (void)run_unpack_child(ChildJob::clean, data.get());
    return fail(bad_archive(*kind, outcome.status.error()));
  }
  if (!outcome.status) return outcome.status;

  // The archive's work is over. What is left is the swap, here, between two removals of
  // "game.old", each by a confined child with bounds of its own whose end, however it comes,
  // is ignored: no bound can land between the two renames, and none after them can turn the
  // done install into a failure.
  remove_previous_build(data.get());
  if (Status swapped = swap_in_new_build(data.get()); !swapped) return swapped;
  remove_previous_build(data.get());
  return {};
}

}  // namespace qn
