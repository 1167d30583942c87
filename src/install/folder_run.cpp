#include "install/folder_run.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "install/remove_tree.h"

namespace qn {
namespace {

// Fresh names tried for one folder: each one refused is an entry already at the top.
constexpr int kMaxNameTries = 1 << 16;
constexpr int kFolder = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One run on its way up: the fresh name its top folder has at the top of the build, and the
// real name that folder will get. Whatever is still held at the end is removed.
class RunBuild {
 public:
  RunBuild(const RunSite& site, std::string_view first, mode_t mode, std::uint64_t* next_name)
      : site_(site), first_(first), mode_(mode), next_name_(next_name) {}
  RunBuild(const RunBuild&) = delete;
  RunBuild& operator=(const RunBuild&) = delete;
  ~RunBuild() {
    if (!held_.empty()) (void)remove_tree_at(site_.top, held_);
  }

  // Makes the folder called `real` above the run made so far: a fresh folder at the top, with
  // the run moved into it. Gives its descriptor.
  OsResult<UniqueFd> grow(std::string_view real) {
    std::string name;
    for (int tries = 0; name.empty(); ++tries) {
      if (tries == kMaxNameTries) return std::unexpected(EEXIST);
      std::string tried = run_name((*next_name_)++);
      // The run's first name may be wanted at the top itself: a fresh name never takes it.
      if (tried == first_) continue;
      if (::mkdirat(site_.top, tried.c_str(), mode_) == 0) {
        name = std::move(tried);
      } else if (errno != EEXIST) {
        return std::unexpected(errno);
      }
    }
    UniqueFd made(::openat(site_.top, name.c_str(), kFolder));
    if (made && !held_.empty()) {
      if (auto moved = move_run(made.get(), held_name_); !moved) {
        (void)::unlinkat(site_.top, name.c_str(), AT_REMOVEDIR);
        return std::unexpected(moved.error());
      }
    } else if (!made) {
      const int error = errno;
      (void)::unlinkat(site_.top, name.c_str(), AT_REMOVEDIR);
      return std::unexpected(error);
    }
    held_ = std::move(name);
    held_name_.assign(real);
    return made;
  }

  // Moves the whole run into its place.
  OsResult<void> place() {
    if (auto moved = move_run(site_.folder, held_name_); !moved) return moved;
    held_.clear();
    return {};
  }

 private:
  // Moves the run made so far into `into` as `name`, replacing nothing (EEXIST when it is
  // taken). Where the file system lacks RENAME_NOREPLACE, `name` is first made as an empty folder
  // that the move then replaces.
  OsResult<void> move_run(int into, const std::string& name) {
    if (!plain_renames_) {
      if (::renameat2(site_.top, held_.c_str(), into, name.c_str(), RENAME_NOREPLACE) == 0) return {};
      if (errno != EINVAL) return std::unexpected(errno);
      plain_renames_ = true;
    }
    if (::mkdirat(into, name.c_str(), mode_) != 0) return std::unexpected(errno);
    if (::renameat(site_.top, held_.c_str(), into, name.c_str()) == 0) return {};
    const int error = errno;
    (void)::unlinkat(into, name.c_str(), AT_REMOVEDIR);
    return std::unexpected(error);
  }

  const RunSite site_;
  const std::string first_;
  const mode_t mode_;
  std::uint64_t* next_name_;
  std::string held_;       // the run's top folder at the top of the build; "" when none
  std::string held_name_;  // and its real name
  bool plain_renames_ = false;
};

}  // namespace

std::string run_name(std::uint64_t n) { return ".making-" + std::to_string(n); }

OsResult<std::vector<UniqueFd>> make_folder_run(const RunSite& site, std::span<const std::string_view> names,
                                                mode_t mode, std::size_t keep, std::uint64_t* next_name) {
  if (names.empty()) return std::unexpected(EINVAL);
  keep = std::min(keep, names.size());
  RunBuild run(site, names.front(), mode, next_name);
  std::vector<UniqueFd> kept(keep);
  for (std::size_t left = names.size(); left-- > 0;) {
    auto made = run.grow(names[left]);
    if (!made) return std::unexpected(made.error());
    if (left + keep >= names.size()) kept[left + keep - names.size()] = std::move(*made);
  }
  if (auto placed = run.place(); !placed) return std::unexpected(placed.error());
  return kept;
}

}  // namespace qn
