#pragma once
// The one writer of the unpack: every file-system call is made relative to a descriptor of the
// destination folder, and every path is kept inside it: by the kernel (openat2 with
// RESOLVE_BENEATH), or where openat2 is missing or refused, by a walk one component at a time
// that resolves links itself (beneath_walk.h). Links that stay inside the folder are followed
// both ways; a link or ".." that leaves it is refused (EXDEV or ELOOP). Any failure to resolve
// refuses the entry. Folders are created and opened relative to the deepest folder already
// resolved, so the work grows with the path's length, not its square; a long run of missing
// folders is made bottom up at the top and moved into place whole (folder_run.h), so that the
// kernel's check of each new folder, which walks up its depth, does not make it the square
// either.
//
// Nothing is placed deeper than a path can name: the absolute path of every folder made and of
// every place handed out, links resolved, is shorter than PATH_MAX. Links let a small archive
// build a real depth far beyond what its names spell, and the kernel's checks of each change
// (Landlock walks up to its rule's folder) cost that depth; with it bounded, each step costs a
// bounded amount. The writer knows each folder's length: the kernel's name for it (d_path)
// where a link was followed, its folder's length and its own name where it went down itself.
#include <limits.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/os_result.h"
#include "install/remove_tree.h"
#include "platform/fs/unique_fd.h"
#include "platform/result.h"

namespace qn {

/// Where an entry goes: the folder that holds it (borrowed from the ContainedDir, valid until
/// its next call) and its last name.
struct EntryPlace {
  int folder = -1;
  std::string name;
};

/// The longest absolute path of a place, in bytes: what a program can open by name (PATH_MAX
/// holds the terminating NUL).
inline constexpr std::size_t kLongestPlace = PATH_MAX - 1;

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

  /// The length in bytes of the folder's absolute path, as the kernel names it (links resolved);
  /// above kLongestPlace when the kernel cannot name it.
  std::size_t length() const { return root_length_; }

  /// Opens the folder `relative` (O_PATH), creating what is missing (0o755 before the mask) when
  /// `create`; a ".." component steps back to the folder before it (never above the top, EXDEV).
  /// A component that exists but is not a folder gives EEXIST when creating. ENAMETOOLONG when a
  /// folder on the way, links resolved, is longer than kLongestPlace: such a folder is never made,
  /// nor, when the missing folders make a run, any of the run.
  OsResult<UniqueFd> open_folder(std::string_view relative, bool create) const;

  /// The folder that holds `relative` (created when missing) and the entry's last name. The last
  /// folder is kept for the next call; `forget_folders` drops it after the tree's links changed.
  /// EINVAL when the path has no last name; ENAMETOOLONG when the entry's absolute path, links
  /// resolved, would be longer than kLongestPlace.
  OsResult<EntryPlace> place(std::string_view relative);
  /// Drops the folders `place` and `open_folder` kept: call it whenever a link or a file that
  /// could stand on a folder path was made.
  void forget_folders();

  /// Whether this process resolves with openat2 (false: the component walk). Decided once: a
  /// kernel that answers ENOSYS or EPERM gets the component walk.
  static bool kernel_resolves();
  /// Tests only: use the component walk even where openat2 exists.
  static void force_component_walk(bool on);

 private:
  // A folder beneath the top and the length of its absolute path.
  struct Reached {
    UniqueFd fd;
    std::size_t length = 0;
  };

  ContainedDir(UniqueFd root, std::size_t length) : root_(std::move(root)), root_length_(length) {}
  // `open_folder` with the folder's length.
  OsResult<Reached> reach_folder(std::string_view relative, bool create) const;
  // Opens the folder of the components `parts` (no "..") from the deepest folder of the trail
  // that it shares, creating what is missing when `create`.
  OsResult<Reached> resolve_folder(const std::vector<std::string_view>& parts, bool create) const;
  // Makes the missing folders `parts[from..]` below the trail's folder `from` as one run
  // (folder_run.h) and makes them the end of the trail.
  OsResult<Reached> make_run(const std::vector<std::string_view>& parts, std::size_t from) const;
  // The folder with its length as the kernel names it; ENAMETOOLONG when longer than a path.
  static OsResult<Reached> measured(UniqueFd folder);
  // Makes `name` (the trail's next component, open on `folder.fd`, or not kept) the end of the
  // trail.
  void extend_trail(std::string_view name, Reached folder) const;
  // Keeps the first `folders` folders of the trail.
  void cut_trail(std::size_t folders) const;
  // Keeps the descriptor of the folder before the trail's folder `first_made`, the first one a
  // resolution makes, beyond the deepest few: the next entry most likely makes its own new
  // folders from there too, and a run of them pushes it out of the deepest few.
  void keep_fork(std::size_t first_made) const;

  UniqueFd root_;
  std::size_t root_length_;
  std::string cached_parent_;
  UniqueFd cached_folder_;
  std::size_t cached_length_ = 0;
  // The folders of the last path resolved, from the top, and descriptors of the deepest few of
  // them and of the fork with their lengths (trail_fds_[i] opens trail_[0..i]; trail_lengths_[i]
  // counts only while it does).
  mutable std::vector<std::string> trail_;
  mutable std::vector<UniqueFd> trail_fds_;
  mutable std::vector<std::size_t> trail_lengths_;
  static constexpr std::size_t kNoFork = static_cast<std::size_t>(-1);
  mutable std::size_t fork_ = kNoFork;
  // The next fresh name a run tries at the top (folder_run.h).
  mutable std::uint64_t next_run_name_ = 0;
};

/// Removes whatever is at `name` in `folder` unless it is a folder (not followed), then creates
/// a new regular file there, O_CREAT|O_EXCL|O_NOFOLLOW, opened for writing with `mode` before
/// the mask. `replaced` tells whether something was removed first.
OsResult<UniqueFd> create_fresh_file(int folder, const std::string& name, mode_t mode, bool* replaced = nullptr);

/// Like `create_fresh_file` for a symbolic link holding `target`.
OsResult<void> create_fresh_symlink(int folder, const std::string& name, const std::string& target);

}  // namespace qn
