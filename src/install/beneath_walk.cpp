#include "install/beneath_walk.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "install/path_components.h"

namespace qn {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows in one resolution
// Components taken in one resolution, reopening included: far above what 40 links of PATH_MAX
// bytes each can ask for, so only a resolution that cannot end reaches it.
constexpr std::size_t kMaxSteps = 1 << 20;
// Descriptors kept of the folders passed: a ".." further up reopens from the nearest one kept.
constexpr std::size_t kOpenLevels = 16;

class Walk {
 public:
  explicit Walk(int root) : root_(root) {}

  OsResult<UniqueFd> run(std::string_view path, int flags) {
    if (path.size() >= PATH_MAX) return std::unexpected(ENAMETOOLONG);
    queue(path);
    while (!pending_.empty()) {
      const std::string name = std::move(pending_.back());
      pending_.pop_back();
      if (++steps_ > kMaxSteps) return std::unexpected(ELOOP);
      if (name == "..") {
        if (auto up = climb(); !up) return std::unexpected(up.error());
        continue;
      }
      const bool last = pending_.empty();
      const int how = last ? flags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW;
      UniqueFd fd(::openat(current(), name.c_str(), how | O_CLOEXEC));
      if (fd && last && (flags & O_NOFOLLOW) == 0 && (flags & O_PATH) != 0) {
        struct stat st{};
        if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
        if (S_ISLNK(st.st_mode)) fd.reset();  // a link opened as itself: follow it below
        else return fd;
        errno = ELOOP;
      }
      if (fd) {
        if (last) return fd;
        push(name, std::move(fd));
        continue;
      }
      const int error = errno;
      const bool may_follow = !last || (flags & O_NOFOLLOW) == 0;
      struct stat st{};
      if (!may_follow || (error != ELOOP && error != ENOTDIR) ||
          ::fstatat(current(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
        return std::unexpected(error);
      }
      if (auto followed = follow(name); !followed) return std::unexpected(followed.error());
    }
    const int fd = ::openat(current(), ".", flags | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    return UniqueFd(fd);
  }

 private:
  int current() const { return fds_.empty() ? root_ : fds_.back().get(); }

  // Puts the components of `path` before what is still to take, "" and "." dropped.
  void queue(std::string_view path) {
    const std::vector<std::string_view> parts = path_components(path);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending_.emplace_back(*it);
  }

  void push(const std::string& name, UniqueFd fd) {
    names_.push_back(name);
    fds_.push_back(std::move(fd));
    if (fds_.size() > kOpenLevels) fds_[fds_.size() - 1 - kOpenLevels].reset();
  }

  // One folder up; its descriptor is opened again from the nearest one kept when it was given
  // back.
  OsResult<void> climb() {
    if (names_.empty()) return std::unexpected(EXDEV);
    names_.pop_back();
    fds_.pop_back();
    if (fds_.empty() || fds_.back()) return {};
    std::size_t from = fds_.size();
    while (from > 0 && !fds_[from - 1]) --from;
    for (std::size_t i = from; i < fds_.size(); ++i) {
      if (++steps_ > kMaxSteps) return std::unexpected(ELOOP);
      const int above = i == 0 ? root_ : fds_[i - 1].get();
      fds_[i].reset(::openat(above, names_[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fds_[i]) return std::unexpected(errno);
      if (i > 0 && i - 1 + kOpenLevels < fds_.size()) fds_[i - 1].reset();
    }
    return {};
  }

  // The link `name` in the current folder: its target is taken from here.
  OsResult<void> follow(const std::string& name) {
    if (++links_ > kMaxLinks) return std::unexpected(ELOOP);
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(current(), name.c_str(), target, sizeof target);
    if (length < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(length) >= sizeof target) return std::unexpected(ENAMETOOLONG);
    if (length == 0) return std::unexpected(ENOENT);
    if (target[0] == '/') return std::unexpected(EXDEV);
    queue(std::string_view(target, static_cast<std::size_t>(length)));
    return {};
  }

  int root_;
  std::vector<std::string> names_;  // the folders passed from the top, links resolved
  std::vector<UniqueFd> fds_;       // fds_[i] opens names_[0..i]; only the deepest few are kept
  std::vector<std::string> pending_;  // the components still to take, the next one last
  int links_ = 0;
  std::size_t steps_ = 0;
};

}  // namespace

OsResult<UniqueFd> walk_beneath(int root, std::string_view path, int flags) { return Walk(root).run(path, flags); }

}  // namespace qn
