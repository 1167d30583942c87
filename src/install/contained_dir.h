#pragma once
// The one writer of the unpack: every file-system call is made relative to a descriptor of the
// destination folder, and the kernel keeps every path inside it (openat2 with RESOLVE_BENEATH;
// on kernels without it, a walk one component at a time that follows no link at all). Links
// that stay inside the folder may be followed; a link or ".." that leaves it is refused (EXDEV
// or ELOOP). Any failure to resolve refuses the entry: nothing is ever opened by a path string
// that was resolved before.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fs/unique_fd.h"
#include "platform/result.h"

namespace qn {

/// A value, or the operating system's error number.
template <class T>
using OsResult = std::expected<T, int>;

/// Where an entry goes: the folder that holds it (borrowed from the ContainedDir, valid until
/// its next call) and its last name.
struct EntryPlace {
  int folder = -1;
  std::string name;
};

/// Whether the kernel could take `relative` whole: shorter than PATH_MAX, no name longer than
/// NAME_MAX. The writer refuses anything else with ENAMETOOLONG, so every path it makes fits.
bool path_fits(std::string_view relative);

class ContainedDir {
 public:
  /// Opens the folder at `path` (a link there is refused); fails with the system's text.
  static Result<ContainedDir> open(const std::filesystem::path& path);

  /// The descriptor of the destination folder.
  int fd() const { return root_.get(); }

  /// Opens `relative` beneath the folder with `flags` (O_CLOEXEC added); links that stay inside
  /// are followed, except at the last component when O_NOFOLLOW is given. EXDEV or ELOOP when
  /// the path would leave the folder; "" and "." are the folder itself.
  OsResult<UniqueFd> open_beneath(std::string_view relative, int flags) const;

  /// Opens the folder `relative` (O_PATH), creating what is missing (0o777 before the mask) when
  /// `create`; a ".." component steps back to the folder before it (never above the top, EXDEV).
  /// A component that exists but is not a folder gives EEXIST when creating.
  OsResult<UniqueFd> open_folder(std::string_view relative, bool create) const;

  /// The folder that holds `relative` (created when missing) and the entry's last name. The last
  /// folder is kept for the next call; `forget_folders` drops it after the tree's links changed.
  /// EINVAL when the path has no last name.
  OsResult<EntryPlace> place(std::string_view relative);
  /// Drops the folder `place` kept.
  void forget_folders();

  /// Whether this process resolves with openat2 (false: the component walk).
  static bool kernel_resolves();
  /// Tests only: use the component walk even where openat2 exists.
  static void force_component_walk(bool on);

 private:
  explicit ContainedDir(UniqueFd root) : root_(std::move(root)) {}
  UniqueFd root_;
  std::string cached_parent_;
  UniqueFd cached_folder_;
};

/// Removes whatever is at `name` in `folder` unless it is a folder (not followed), then creates
/// a new regular file there, O_CREAT|O_EXCL|O_NOFOLLOW, opened for writing with `mode` before
/// the mask. `replaced` tells whether something was removed first.
OsResult<UniqueFd> create_fresh_file(int folder, const std::string& name, mode_t mode, bool* replaced = nullptr);

/// Like `create_fresh_file` for a symbolic link holding `target`.
OsResult<void> create_fresh_symlink(int folder, const std::string& name, const std::string& target);

/// Empties and removes the folder `name` in `parent` without following links, first giving the
/// owner read, write and search rights on every folder inside so that the build's own modes
/// cannot block it. ENOENT when there is nothing; any other error when something stayed.
OsResult<void> remove_tree_at(int parent, const std::string& name);

/// `remove_tree_at` for a path: its parent folder is opened by the path.
OsResult<void> remove_tree(const std::filesystem::path& path);

}  // namespace qn
