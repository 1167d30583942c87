#include "install/contained_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "install/folder_run.h"
#include "install/path_components.h"
#include "install/remove_tree.h"
#include "support/forked_child.h"
#include "support/kernel_shape.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

TEST(PathFits, KeepsToTheKernelsLimits) {
  EXPECT_TRUE(path_fits("a/b/c"));
  EXPECT_TRUE(path_fits(std::string(255, 'n')));
  EXPECT_FALSE(path_fits(std::string(256, 'n')));
  std::string long_path;
  while (long_path.size() < 4096) long_path += "abcdefghi/";
  EXPECT_FALSE(path_fits(long_path));
}

// A relative path of exactly `bytes` bytes: names of at most 200 bytes of `letter`.
std::string spelled(std::size_t bytes, char letter) {
  std::string path;
  while (bytes - path.size() > 200) path += std::string(std::min<std::size_t>(200, bytes - path.size() - 2), letter) + "/";
  path += std::string(bytes - path.size(), letter);
  return path;
}

// The absolute path of what `fd` opens, as the kernel names it; "" when it can't.
std::string kernel_name(int fd) {
  char path[PATH_MAX];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
  return n <= 0 || n == static_cast<ssize_t>(sizeof path) ? "" : std::string(path, static_cast<std::size_t>(n));
}

// Its length; -1 when the kernel can't name it.
long kernel_length(int fd) {
  const std::string name = kernel_name(fd);
  return name.empty() ? -1 : static_cast<long>(name.size());
}

// What `open_beneath` finds at `relative`, not following a last link: "found" or the error.
std::string found(const ContainedDir& into, const std::string& relative) {
  auto opened = into.open_beneath(relative, O_PATH | O_NOFOLLOW);
  return opened ? "found" : "error " + std::to_string(opened.error());
}

const std::string kTooLong = "error " + std::to_string(ENAMETOOLONG);

// A place for a file at `relative`, created there: the kernel's length of the new file, or the
// error.
std::string file_at(ContainedDir& into, const std::string& relative) {
  auto place = into.place(relative);
  if (!place) return "error " + std::to_string(place.error());
  auto file = create_fresh_file(place->folder, place->name, 0600);
  if (!file) return "create failed " + std::to_string(file.error());
  return "length " + std::to_string(kernel_length(file->get()));
}

// The folder at `relative`, created: the kernel's length of it, or the error.
std::string folder_at(ContainedDir& into, const std::string& relative) {
  auto folder = into.open_folder(relative, /*create=*/true);
  if (!folder) return "error " + std::to_string(folder.error());
  return "length " + std::to_string(kernel_length(folder->get()));
}

// Both ways of resolving: openat2 (false) and the component walk (true).
class PlaceLength : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ContainedDir::force_component_walk(GetParam());
    char name[] = "/tmp/qn-place-length-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    scratch_ = name;
    top_ = scratch_ / "top";
    fs::create_directories(top_);
  }
  void TearDown() override {
    ContainedDir::force_component_walk(false);
    (void)remove_tree(scratch_);
  }

  ContainedDir open_top() const {
    auto into = ContainedDir::open(top_);
    EXPECT_TRUE(into.has_value());
    return std::move(*into);
  }

  fs::path scratch_, top_;
};

TEST_P(PlaceLength, TheTopIsMeasuredAsTheKernelNamesIt) {
  fs::create_directory_symlink(".", scratch_ / "again");
  // Reached through a link: the length is the real path's, not the one spelled.
  auto into = ContainedDir::open(scratch_ / "again" / "again" / "top");
  ASSERT_TRUE(into.has_value());
  EXPECT_EQ(into->length(), fs::canonical(top_).string().size());
}

TEST_P(PlaceLength, APlaceAtTheLimitIsGivenAndOneByteMoreIsNot) {
  ContainedDir setup = open_top();
  const std::size_t top = setup.length();
  // "l" leads 301 bytes further down, "l2" to "l", "l/up" back to the top.
  const std::string real = "real/" + spelled(296, 'r');
  ASSERT_TRUE(setup.open_folder(real, true).has_value());
  ASSERT_EQ(::symlinkat(real.c_str(), setup.fd(), "l"), 0);
  ASSERT_EQ(::symlinkat("l", setup.fd(), "l2"), 0);
  std::string back;
  for (std::size_t i = 0; i <= static_cast<std::size_t>(std::count(real.begin(), real.end(), '/')); ++i) back += "../";
  ASSERT_EQ(::symlinkat(back.c_str(), setup.fd(), (real + "/up").c_str()), 0);
  const std::size_t linked = top + 1 + real.size();

  struct Way {
    const char* what;
    std::string prefix;  // spelled in front of the place
    std::size_t folder;  // the real length of the folder it leads to
  };
  const Way ways[] = {
      {"named plainly", "", top},
      {"through a link", "l/", linked},
      {"through a link to a link", "l2/", linked},
      {"through a link and back by ..", "l/../", top},
      {"down a link and up a link inside it", "l/up/", top},
      {"down a folder, back by .. and through a link", "real/../l/", linked},
  };
  char letter = 'a';
  for (const Way& way : ways) {
    const std::size_t room = kLongestPlace - way.folder - 1;  // bytes after the prefix
    for (const bool as_folder : {false, true}) {
      const std::string what = std::string(way.what) + (as_folder ? ", a folder" : ", a file");
      const std::string exact = way.prefix + spelled(room, letter);
      const std::string over = way.prefix + spelled(room + 1, static_cast<char>(letter + 1));
      const std::string near = way.prefix + "n" + letter;
      letter = static_cast<char>(letter + 2);
      // Twice, each time by a writer of its own: first the folders are made, then found.
      for (const int round : {1, 2}) {
        ContainedDir into = open_top();
        const auto make = [&](const std::string& relative) {
          return as_folder ? folder_at(into, relative) : file_at(into, relative);
        };
        EXPECT_EQ(make(exact), "length " + std::to_string(kLongestPlace)) << what << ", round " << round;
        EXPECT_EQ(make(over), kTooLong) << what << ", round " << round;
        EXPECT_EQ(found(into, over), "error " + std::to_string(ENOENT)) << what << ", round " << round;
        // The same writer again, after a place elsewhere: what it keeps holds the right length.
        EXPECT_EQ(make(near), "length " + std::to_string(way.folder + 3)) << what << ", round " << round;
        EXPECT_EQ(make(over), kTooLong) << what << ", round " << round;
        EXPECT_EQ(make(exact), "length " + std::to_string(kLongestPlace)) << what << ", round " << round;
      }
    }
  }
}

TEST_P(PlaceLength, AFolderTooDeepIsNeverMadeEvenWhenDotDotComesBack) {
  ContainedDir into = open_top();
  const std::size_t room = kLongestPlace - into.length() - 1;
  const std::string passed = spelled(room + 1, 'p');
  EXPECT_EQ(file_at(into, passed + "/../f"), kTooLong);
  EXPECT_EQ(folder_at(into, passed + "/../d"), kTooLong);
  EXPECT_EQ(found(into, passed), "error " + std::to_string(ENOENT));
  // One byte less, and the same paths are made.
  const std::string shorter = spelled(room, 'q');
  EXPECT_EQ(file_at(into, shorter + "/../f"), "length " + std::to_string(into.length() + 1 + shorter.rfind('/') + 2));
}

TEST_P(PlaceLength, AFolderTheKernelCannotNameTakesNothing) {
  // Made beside the writer, each folder relative to the last: a real path of about 4,300 bytes,
  // reached by a link at the top to a link halfway down.
  ContainedDir into = open_top();
  std::string first, second;
  UniqueFd at(::open(top_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  while (into.length() + 2 + first.size() + second.size() <= kLongestPlace + 200) {
    std::string& chain = first.size() < 2000 ? first : second;
    const std::string name = "c" + std::to_string(first.size() + second.size()) + std::string(190, 'c');
    ASSERT_EQ(::mkdirat(at.get(), name.c_str(), 0755), 0);
    at.reset(::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at);
    chain += (chain.empty() ? "" : "/") + name;
  }
  ASSERT_EQ(kernel_length(at.get()), -1);
  ASSERT_EQ(::symlinkat(first.c_str(), into.fd(), "half"), 0);
  ASSERT_EQ(::symlinkat(("half/" + second).c_str(), into.fd(), "far"), 0);
  EXPECT_EQ(folder_at(into, "far"), kTooLong);
  EXPECT_EQ(folder_at(into, "far/new"), kTooLong);
  EXPECT_EQ(file_at(into, "far/f"), kTooLong);
  EXPECT_EQ(found(into, "far/new"), "error " + std::to_string(ENOENT));
  EXPECT_EQ(found(into, "far/f"), "error " + std::to_string(ENOENT));
}

INSTANTIATE_TEST_SUITE_P(Resolution, PlaceLength, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ComponentWalk" : "Openat2"; });

// Runs of missing folders (folder_run.h) made bottom up leave the tree, modes and trail that the
// same folders made one at a time leave, and every folder of them is made at the top.

// The calls that change folders (mkdirat, renameat, renameat2), and when asked the opens, of
// the thread that starts the watch, each held by seccomp while another thread notes where it
// works, then let through. Just before the first call that makes or moves something into the
// folder `race_folder` as `race_name`, the watching thread makes that folder itself; with
// `refuse_no_replace`, renameat2 with RENAME_NOREPLACE answers EINVAL, as on a file system
// without it. A filter cannot be taken off: only in a forked child, whose thread makes no such
// call once the watch has ended.
class FolderCalls {
 public:
  struct Call {
    std::string what;    // "mkdirat" or "rename"
    std::string from;    // a rename's old folder, as the kernel names it
    std::string folder;  // the folder it makes in or moves to
    std::string name;    // the name made there
  };
  struct Options {
    std::string race_folder{};  // as the kernel names it; "" for no race
    std::string race_name{};
    bool refuse_no_replace = false;
    bool opens = false;  // openat and openat2 are watched too (noted as "open")
  };

  explicit FolderCalls(Options options) : options_(std::move(options)) {}
  FolderCalls(const FolderCalls&) = delete;
  FolderCalls& operator=(const FolderCalls&) = delete;
  ~FolderCalls() {
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    if (::write(stop_.get(), &one, sizeof one) < 0) std::abort();  // the thread would never end
    thread_.join();
  }

  // Starts watching this thread: "" when done, else why not.
  std::string start() {
    stop_.reset(::eventfd(0, EFD_CLOEXEC));
    if (!stop_) return "eventfd: " + std::string(std::strerror(errno));
    std::promise<int> listener;
    // Started before the filter, the watching thread does not inherit it.
    thread_ = std::thread([this, given = listener.get_future()]() mutable { serve(given.get()); });
    const std::string failed = install();
    listener.set_value(failed.empty() ? listener_.get() : -1);
    return failed;
  }

  // The calls made so far.
  std::vector<Call> calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::string install() {
    const unsigned arch = test::seccomp_audit_arch();
    if (arch == 0) return "no seccomp architecture known for this machine";
    std::vector<long> watched{SYS_mkdirat, SYS_renameat2};
#ifdef SYS_renameat
    watched.push_back(SYS_renameat);
#endif
    if (options_.opens) watched.insert(watched.end(), {SYS_openat, SYS_openat2});
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (const long call : watched) {
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1));
      program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return "no_new_privs: " + std::string(std::strerror(errno));
    const long fd = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter);
    if (fd < 0) return "seccomp: " + std::string(std::strerror(errno));
    listener_.reset(static_cast<int>(fd));
    return "";
  }

  void serve(int listener) {
    while (listener >= 0) {
      pollfd ready[2] = {{listener, POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0 && errno != EINTR) return;
      if (ready[1].revents != 0 || (ready[0].revents & (POLLHUP | POLLERR)) != 0) return;
      if ((ready[0].revents & POLLIN) == 0) continue;
      seccomp_notif request{};
      if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) continue;
      seccomp_notif_resp response{};
      response.id = request.id;
      response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      handle(request.data, response);
      (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
    }
  }

  // A NUL-ended text at `address`, read through the kernel as a supervisor reads the memory of
  // the call it holds: the calling thread owns that memory, and it is handed over by the kernel,
  // which a thread checker cannot see.
  static std::string memory_text(std::uint64_t address) {
    std::string text;
    char buffer[256];
    while (text.size() < PATH_MAX) {
      iovec local{buffer, sizeof buffer};
      iovec remote{reinterpret_cast<void*>(address + text.size()), sizeof buffer};
      const ssize_t n = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
      if (n <= 0) break;
      const std::size_t length = ::strnlen(buffer, static_cast<std::size_t>(n));
      text.append(buffer, length);
      if (length < static_cast<std::size_t>(n)) break;
    }
    return text;
  }

  // Notes `call`, whose arguments are descriptors and memory of this very process, and says how
  // it goes on.
  void handle(const seccomp_data& call, seccomp_notif_resp& response) {
    const auto fd = [&](int i) { return static_cast<int>(call.args[i]); };
    const auto text = [&](int i) { return memory_text(call.args[i]); };
    Call noted;
    if (call.nr == SYS_openat || call.nr == SYS_openat2) {
      noted = {"open", "", "", text(1)};
    } else if (call.nr == SYS_mkdirat) {
      noted = {"mkdirat", "", kernel_name(fd(0)), text(1)};
    } else {
      noted = {"rename", kernel_name(fd(0)), kernel_name(fd(2)), text(3)};
      const bool no_replace = call.nr == SYS_renameat2 && (call.args[4] & RENAME_NOREPLACE) != 0;
      if (no_replace && options_.refuse_no_replace) {
        response.flags = 0;
        response.error = -EINVAL;
      }
    }
    if (!raced_ && !options_.race_folder.empty() && noted.folder == options_.race_folder &&
        noted.name == options_.race_name && response.error == 0) {
      raced_ = true;
      (void)::mkdirat(fd(call.nr == SYS_mkdirat ? 0 : 2), noted.name.c_str(), 0755);
    }
    const std::lock_guard lock(mutex_);
    calls_.push_back(std::move(noted));
  }

  const Options options_;
  bool raced_ = false;
  UniqueFd listener_, stop_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Call> calls_;
};

// Whether `name` is one a run tries at the top: run_name's stem and a number.
bool fresh_name(const std::string& name) {
  const std::string zero = run_name(0);
  const std::string stem = zero.substr(0, zero.size() - 1);
  return name.size() > stem.size() && name.starts_with(stem) &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(stem.size()), name.end(), ::isdigit);
}

// `path` without its last `levels` components (".." counts as one).
std::string trimmed(const std::string& path, std::size_t levels) {
  std::string out = path;
  for (std::size_t i = 0; i < levels; ++i) out.resize(out.rfind('/') == std::string::npos ? 0 : out.rfind('/'));
  return out;
}

// `count` folders: `first`, then "n1", "n2", ... below it.
std::string run_of(const std::string& first, std::size_t count) {
  std::string path = first;
  for (std::size_t i = 1; i < count; ++i) path += "/n" + std::to_string(i);
  return path;
}

// The tree beneath `top`, one line per entry, sorted: its path, type, permission bits, and a
// link's target or a file's size.
std::vector<std::string> tree(const fs::path& top) {
  std::vector<std::string> lines;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    struct stat st{};
    std::string line = entry.path().lexically_relative(top).string();
    if (::lstat(entry.path().c_str(), &st) != 0) {
      lines.push_back(line + " unreadable");
      continue;
    }
    char mode[16];
    std::snprintf(mode, sizeof mode, " %04o", st.st_mode & 07777);
    line += mode;
    if (S_ISDIR(st.st_mode)) line += " folder";
    if (S_ISREG(st.st_mode)) line += " file of " + std::to_string(st.st_size) + " bytes";
    if (S_ISLNK(st.st_mode)) line += " link to " + fs::read_symlink(entry.path()).string();
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// `line` with the middle of a long one left out.
std::string shortened(const std::string& line) {
  return line.size() <= 160 ? line : line.substr(0, 40) + " ... " + line.substr(line.size() - 115);
}

// "" when `expected` and `seen` are equal, else the first line where they differ.
std::string first_difference(const std::string& what, const std::vector<std::string>& expected,
                             const std::vector<std::string>& seen) {
  for (std::size_t i = 0; i < std::max(expected.size(), seen.size()); ++i) {
    const std::string want = i < expected.size() ? expected[i] : "(nothing)";
    const std::string got = i < seen.size() ? seen[i] : "(nothing)";
    if (want != got) {
      return what + " line " + std::to_string(i) + ": expected " + shortened(want) + ", got " + shortened(got) + "\n";
    }
  }
  return "";
}

struct RunStep {
  std::string path;
  bool file = false;  // a file at `path`, not a folder
  int error = 0;      // the error expected; 0 when it is made
};

struct RunCase {
  std::string what;
  std::function<void(const fs::path& top)> setup;
  std::vector<RunStep> steps;
  std::size_t in_place = 0;  // calls working elsewhere than the top and the fresh folders in it
  std::string race_name{};   // made at the top just before a run is moved there under this name
  bool refuse_no_replace = false;
};

// `step` made by `into`: "made" or the error.
std::string make(ContainedDir& into, const RunStep& step) {
  if (!step.file) {
    auto folder = into.open_folder(step.path, /*create=*/true);
    return folder ? "made" : "error " + std::to_string(folder.error());
  }
  auto place = into.place(step.path);
  if (!place) return "error " + std::to_string(place.error());
  auto file = create_fresh_file(place->folder, place->name, 0640);
  return file ? "made" : "create failed " + std::to_string(file.error());
}

// The same, one missing folder at a time: each folder on the way is asked for by a call of its
// own, which makes no run.
std::string make_one_at_a_time(ContainedDir& into, const RunStep& step) {
  const std::string folder = step.file ? trimmed(step.path, 1) : step.path;
  std::string prefix;
  for (const auto part : path_components(folder)) {
    prefix += (prefix.empty() ? "" : "/") + std::string(part);
    if (auto made = into.open_folder(prefix, /*create=*/true); !made) return "error " + std::to_string(made.error());
  }
  return make(into, step);
}

// What `into` gives in the folder `path` and 1, 7 and 8 folders up (8 up is beyond the descriptors
// its trail keeps): a file "probe", and where the folder is deep enough, a file whose name reaches
// the limit exactly and one a byte longer.
std::vector<std::string> probes(ContainedDir& into, const std::string& path) {
  std::vector<std::string> seen;
  for (const std::size_t up : {0, 1, 7, 8}) {
    const std::string folder = trimmed(path, up);
    if (folder.empty()) break;
    const std::string probe = file_at(into, folder + "/probe");
    seen.push_back(std::to_string(up) + " up: " + probe);
    if (!probe.starts_with("length ")) continue;
    const std::size_t room = kLongestPlace - (std::stoul(probe.substr(7)) - std::string("/probe").size()) - 1;
    if (room >= NAME_MAX) continue;
    seen.push_back(std::to_string(up) + " up, at the limit: " + file_at(into, folder + "/" + std::string(room, 'e')));
    seen.push_back(std::to_string(up) + " up, a byte beyond: " +
                   file_at(into, folder + "/" + std::string(room + 1, 'b')));
  }
  return seen;
}

// Runs `c` in `scratch` (a folder of its own): its steps one folder at a time by a writer of
// "ref", at once by a writer of "run" under a FolderCalls watch. "" when both give the same
// outcomes and probes and leave the same tree, and the run's calls work where they should; else
// what differs.
std::string run_case(const RunCase& c, const fs::path& scratch) {
  ::umask(027);
  const fs::path ref = scratch / "ref", run = scratch / "run";
  fs::create_directory(ref);
  fs::create_directory(run);
  if (c.setup) {
    c.setup(ref);
    c.setup(run);
  }
  auto reference = ContainedDir::open(ref);
  auto subject = ContainedDir::open(run);
  if (!reference || !subject) return "cannot open the tops";
  std::vector<std::string> expected, seen;
  for (const RunStep& step : c.steps) {
    if (step.error != 0) {
      expected.push_back("error " + std::to_string(step.error));
      if (!c.race_name.empty()) (void)::mkdirat(reference->fd(), c.race_name.c_str(), 0755);
      continue;
    }
    expected.push_back(make_one_at_a_time(*reference, step));
    const auto probed = probes(*reference, step.file ? trimmed(step.path, 1) : step.path);
    expected.insert(expected.end(), probed.begin(), probed.end());
  }

  const std::string top = kernel_name(subject->fd());
  FolderCalls watch({c.race_name.empty() ? "" : top, c.race_name, c.refuse_no_replace});
  if (const std::string failed = watch.start(); !failed.empty()) return failed;
  std::vector<FolderCalls::Call> calls;
  for (const RunStep& step : c.steps) {
    const std::size_t before = watch.calls().size();
    seen.push_back(make(*subject, step));
    const auto made = watch.calls();
    calls.insert(calls.end(), made.begin() + static_cast<std::ptrdiff_t>(before), made.end());
    if (step.error != 0) continue;
    const auto probed = probes(*subject, step.file ? trimmed(step.path, 1) : step.path);
    seen.insert(seen.end(), probed.begin(), probed.end());
  }

  std::string differences = first_difference("outcome", expected, seen);
  differences += first_difference("tree", tree(ref), tree(run));
  // Each call works at the top or in a fresh folder there, but those that put a run in its place
  // and those that make folders one at a time.
  std::size_t in_place = 0;
  for (const auto& call : calls) {
    const fs::path folder(call.folder);
    const bool near = call.folder == top || (folder.parent_path() == top && fresh_name(folder.filename()));
    if (!near) ++in_place;
    if (call.what == "rename" && call.from != top) differences += "a rename from " + call.from + "\n";
  }
  if (in_place != c.in_place) {
    differences += std::to_string(in_place) + " calls worked in place, not " + std::to_string(c.in_place) + "\n";
  }
  return differences;
}

// Both ways of resolving: openat2 (false) and the component walk (true).
class FolderRun : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ContainedDir::force_component_walk(GetParam());
    char name[] = "/tmp/qn-folder-run-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    scratch_ = fs::canonical(name);
  }
  void TearDown() override {
    ContainedDir::force_component_walk(false);
    (void)remove_tree(scratch_);
  }

  fs::path scratch_;
};

TEST_P(FolderRun, LeavesWhatFoldersMadeOneAtATimeLeaveWorkingAtTheTop) {
  // Each case in a folder "cNN" of the scratch folder; both its tops are as long.
  const std::size_t top = (scratch_ / "c00" / "run").string().size();
  const std::size_t room = kLongestPlace - top - 1;  // bytes below the top
  const auto folders = [](std::initializer_list<const char*> paths) {
    return [paths = std::vector<std::string>(paths.begin(), paths.end())](const fs::path& at) {
      for (const auto& path : paths) fs::create_directories(at / path);
    };
  };
  const std::string shared = run_of("u", 12);
  const RunCase cases[] = {
      {"a run below the top", nullptr, {{run_of("a", 20)}}, 0},
      {"a run below folders that exist", folders({"e/e/e"}), {{"e/e/e/" + run_of("b", 12)}}, 1},
      {"a run after .. (the folder passed is made in place)", folders({"p"}), {{"p/q/../" + run_of("r", 10)}}, 2},
      {"a run below a link, reaching the limit exactly",
       [](const fs::path& at) {
         fs::create_directories(at / "real" / "deep");
         fs::create_directory_symlink("real/deep", at / "l");
       },
       {{"l/" + spelled(room - std::string("real/deep/").size(), 'x')}},
       1},
      {"a run reaching the limit exactly", nullptr, {{spelled(room, 'y')}}, 0},
      {"a run a byte beyond the limit", nullptr, {{spelled(room + 1, 'z'), false, ENAMETOOLONG}}, 0},
      {"a run whose fresh names are taken at the top",
       [](const fs::path& at) {
         fs::create_directory(at / run_name(0));
         std::ofstream(at / run_name(1)) << "taken";
         fs::create_symlink("nowhere", at / run_name(2));
         fs::create_directories(at / run_name(4) / "inside");
       },
       {{run_of("f", 10)}},
       0},
      {"a run whose place has the name its top would be made under",
       nullptr,
       {{run_of(run_name(9), 10)}},
       0},
      {"a run whose place appears meanwhile, then a run into what appeared",
       nullptr,
       {{run_of("m", 10), false, EEXIST}, {"m/" + run_of("after", 9)}},
       1,
       "m"},
      {"a run where the file system lacks RENAME_NOREPLACE", folders({"e"}), {{"e/" + run_of("n", 10)}}, 2, "", true},
      {"a run whose place appears meanwhile where the file system lacks RENAME_NOREPLACE",
       nullptr,
       {{run_of("m", 10), false, EEXIST}},
       0,
       "m",
       true},
      {"one folder fewer than a run, made in place", folders({"e"}), {{"e/" + run_of("s", kRunFolders - 1)}},
       kRunFolders - 1},
      {"just enough folders for a run", folders({"e"}), {{"e/" + run_of("t", kRunFolders)}}, 1},
      {"runs one after another, sharing folders, the last for a file",
       nullptr,
       {{shared},
        {trimmed(shared, 6) + "/" + run_of("v", 9)},
        {trimmed(shared, 6) + "/v/n1/" + run_of("w", 8) + "/file", true}},
       2},
  };
  std::size_t index = 0;
  for (const RunCase& c : cases) {
    char name[8];
    std::snprintf(name, sizeof name, "c%02zu", index++);
    const fs::path scratch = scratch_ / name;
    fs::create_directory(scratch);
    EXPECT_EQ(test::run_in_child([&] { return run_case(c, scratch); }), "") << c.what;
  }
}

TEST_P(FolderRun, TheNextEntryBelowTheSameDeepFolderStartsThere) {
  // A folder 300 levels down and a run of 20 new folders below it: the next entry's folders,
  // beside that run or in it far above its deepest folders, are resolved from a folder kept,
  // not walked from the top (each open below counts: a walk from the top takes 300).
  std::string deep = "d";
  for (int i = 1; i < 300; ++i) deep += "/d";
  fs::create_directories(scratch_ / "top" / deep);
  struct Next {
    const char* what;
    std::string below;  // below the deep folder, after the run "x/n1/.../n19" was made there
    bool file = false;
  };
  const Next nexts[] = {
      {"a run beside it", run_of("y", 20)},
      {"folders made in place beside it", run_of("y", kRunFolders - 1)},
      {"a file at the bottom of a run beside it", run_of("y", 20) + "/file", true},
      {"a run 17 folders above its deepest", "x/n1/n2/" + run_of("y", 6)},
  };
  for (const Next& next : nexts) {
    const std::string opens = test::run_in_child([&]() -> std::string {
      auto into = ContainedDir::open(scratch_ / "top");
      if (!into || make(*into, {deep + "/" + run_of("x", 20)}) != "made") return "the first run failed";
      FolderCalls watch({.opens = true});
      if (const std::string failed = watch.start(); !failed.empty()) return failed;
      if (const std::string made = make(*into, {deep + "/" + next.below, next.file}); made != "made") return made;
      const auto calls = watch.calls();
      return std::to_string(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.what == "open"; }));
    });
    EXPECT_LT(std::atoi(opens.c_str()), 50) << next.what << ": " << opens;
    for (const char* made : {"x", "y"}) (void)remove_tree(scratch_ / "top" / deep / made);
  }
}

INSTANTIATE_TEST_SUITE_P(Resolution, FolderRun, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ComponentWalk" : "Openat2"; });

}  // namespace
}  // namespace qn
