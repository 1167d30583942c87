/*
 * Runs a piece of test work in a forked child and returns the text the child sends back through a
 * pipe. The parent reads until end-of-file or a deadline, kills the child's process group on
 * time-out and turns an abnormal exit into a message. The wrappers do their setup inside such a
 * child (dropping to uid 65534, mounting a small tmpfs in a private mount namespace, or capping
 * the data size), so the test process itself is never changed. The helpers return an empty string
 * when nothing was found or nothing failed.
 */
#include "forked_child.h"

#include <grp.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>

namespace qn::test {
namespace {

std::string system_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::string run_in_child(const std::function<std::string()>& work, std::chrono::seconds limit) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return system_text("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) return system_text("fork");
  // Both the child and the parent set the process group, so it exists whichever runs first, before
  // kill(-pid) can target it.
  if (pid == 0) {
    ::setpgid(0, 0);
    ::close(pipe_fds[0]);
    // Nothing may escape the child: gtest would go on running the suite in it.
    std::string text;
    try {
      text = work();
    } catch (const std::exception& e) {
      text = std::string("the child threw: ") + e.what();
    } catch (...) {
      text = "the child threw";
    }
    // Partial writes are resumed. _exit then skips atexit handlers and the test framework's
    // teardown in the child.
    std::size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::write(pipe_fds[1], text.data() + sent, text.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::setpgid(pid, pid);
  ::close(pipe_fds[1]);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd ready{pipe_fds[0], POLLIN, 0};
    // poll waits at most the time left. When it times out, the next iteration finds none left and
    // marks the time-out.
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End-of-file means every write end has closed, which normally happens when the child exits.
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  // The negative pid signals the whole group, including anything the child started.
  if (timed_out) ::kill(-pid, SIGKILL);
  int status = 0;
  // The child is reaped even after SIGKILL, so no zombie remains.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return "the child was killed after " + std::to_string(limit.count()) + " s; it said: " + text;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // status is the raw wait status, so a death by signal shows up here as a number.
    return "the child ended abnormally (status " + std::to_string(status) + "); it said: " + text;
  }
  return text;
}

std::string drop_to_nobody() {
  // The order matters: supplementary groups and the gid must be dropped while still root, because
  // setuid gives up the right to change them.
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
    return system_text("dropping to uid 65534");
  }
  return "";
}

std::string as_nobody(const std::function<std::string()>& work) {
  return run_in_child([&]() -> std::string {
    if (std::string failed = drop_to_nobody(); !failed.empty()) return failed;
    return work();
  });
}

// Each path is probed for writability as the nobody user. For a folder, the probe is to create a
// new file in it; for anything else, to open it for writing. EACCES counts as not writable, and
// any other error is reported.
std::string writable_by_nobody(const std::vector<std::filesystem::path>& paths) {
  return as_nobody([&] {
    std::string found;
    for (const auto& path : paths) {
      if (std::filesystem::is_directory(path)) {
        const auto probe = path / "written-by-nobody";
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
          found += path.string() + ": a file could be made in it\n";
          ::close(fd);
        } else if (errno != EACCES) {
          found += path.string() + ": " + std::strerror(errno) + "\n";
        }
      } else {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
          found += path.string() + ": opened for writing\n";
          ::close(fd);
        } else if (errno != EACCES) {
          found += path.string() + ": " + std::strerror(errno) + "\n";
        }
      }
    }
    return found;
  });
}

std::string on_small_volume(const std::filesystem::path& at, std::uint64_t bytes,
                            const std::function<std::string()>& work) {
  return run_in_child([&]() -> std::string {
    // A separate mount namespace, with / made recursively private, keeps the tmpfs out of other
    // namespaces. Without the needed privilege the call fails and that text comes back.
    if (::unshare(CLONE_NEWNS) != 0) return system_text("unshare(CLONE_NEWNS)");
    // Nothing mounted here may reach the machine's own namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return system_text("making / private");
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("qn-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      return system_text("mounting a tmpfs");
    }
    return work();
  });
}

std::string with_room_for_threads(unsigned threads, const std::function<std::string()>& work) {
  // The default stack is 64 MiB and the slack is 16 MiB.
  constexpr std::size_t kStack = std::size_t{64} << 20;
  constexpr std::size_t kSlack = std::size_t{16} << 20;  // less than a stack
  return run_in_child([&]() -> std::string {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return "pthread_attr_init failed";
    const bool stack_set = ::pthread_attr_setstacksize(&attributes, kStack) == 0 &&
                           ::pthread_setattr_default_np(&attributes) == 0;
    ::pthread_attr_destroy(&attributes);
    if (!stack_set) return "couldn't set the default thread stack";
    // What the child uses now, from its status: "VmData:  1234 kB".
    std::ifstream status("/proc/self/status");
    std::string line;
    std::size_t used = 0;
    while (std::getline(status, line)) {
      // substr(7) drops "VmData:", and stoul skips the spaces, so "VmData:  1234 kB" gives 1234 *
      // 1024 = 1263616 bytes.
      if (line.starts_with("VmData:")) used = std::stoul(line.substr(7)) * 1024;
    }
    if (used == 0) return "no VmData in /proc/self/status";
    // With threads = 2 the limit is the current use plus 16 MiB plus 128 MiB. Any third stack of
    // 64 MiB then exceeds the 16 MiB slack, so no more threads fit.
    const std::size_t bytes = used + kSlack + threads * kStack;
    const rlimit limit{bytes, bytes};
    // The soft and hard limits are both set, so the work cannot raise the limit again.
    if (::setrlimit(RLIMIT_DATA, &limit) != 0) return system_text("setrlimit(RLIMIT_DATA)");
    return work();
  });
}

}  // namespace qn::test
