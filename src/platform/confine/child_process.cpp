#include "platform/confine/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <cstring>

#include "platform/fs/os_error.h"
#include "platform/fs/unique_fd.h"

extern char** environ;

namespace qn {
namespace {

// The lowest descriptor the passed ones are copied to before the spawn: above every target, so
// that no copy into 0..2+n overwrites a source that a later copy still reads.
int first_free_above(std::size_t passed) { return 3 + static_cast<int>(passed); }

// Spawn settings: default signal state, /dev/null in, a pipe out, the passed descriptors at 3, 4, ...
class SpawnSettings {
 public:
  SpawnSettings(int output, std::span<const int> passed) {
    if ((error_ = posix_spawnattr_init(&attributes_)) != 0) return;
    attributes_ready_ = true;
    sigset_t none;
    sigemptyset(&none);
    sigset_t every;
    sigfillset(&every);
    keep(posix_spawnattr_setsigmask(&attributes_, &none));
    keep(posix_spawnattr_setsigdefault(&attributes_, &every));
    keep(posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    if (error_ != 0) return;
    if ((error_ = posix_spawn_file_actions_init(&actions_)) != 0) return;
    actions_ready_ = true;
    keep(posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    keep(posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO));
    for (std::size_t i = 0; i < passed.size(); ++i) {
      keep(posix_spawn_file_actions_adddup2(&actions_, passed[i], 3 + static_cast<int>(i)));
    }
    keep(posix_spawn_file_actions_addclosefrom_np(&actions_, first_free_above(passed.size())));
  }
  ~SpawnSettings() {
    if (actions_ready_) posix_spawn_file_actions_destroy(&actions_);
    if (attributes_ready_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  int error() const { return error_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  void keep(int result) {
    if (error_ == 0) error_ = result;
  }
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool actions_ready_ = false;
  bool attributes_ready_ = false;
  int error_ = 0;
};

// Reads what is there now (non-blocking) into `run`; false at the end of the output or when it
// grew beyond `max_output`.
bool read_available(int fd, ChildRun& run, std::size_t max_output) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      if (run.output.size() + static_cast<std::size_t>(got) > max_output) {
        run.output_cut = true;
        return false;
      }
      run.output.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && errno == EAGAIN;
  }
}

// Milliseconds left until `deadline` for poll: -1 without one.
int poll_wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
}

// Collects the output until the child has ended (its pidfd is readable) or closed the pipe, so
// that a descendant still holding the pipe cannot keep the caller waiting.
void collect(pid_t pid, int out, ChildRun& run, std::size_t max_output, std::chrono::milliseconds time_limit) {
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (time_limit.count() > 0) deadline = std::chrono::steady_clock::now() + time_limit;
  for (;;) {
    pollfd fds[2] = {{out, POLLIN, 0}, {pidfd.get(), POLLIN, 0}};
    const int ready = ::poll(fds, pidfd ? 2 : 1, poll_wait(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      run.timed_out = true;
      ::kill(pid, SIGKILL);
      return;
    }
    if (fds[0].revents != 0 && !read_available(out, run, max_output)) break;
    if (pidfd && fds[1].revents != 0) {
      (void)read_available(out, run, max_output);  // what it wrote before it ended
      break;
    }
  }
  if (run.output_cut) ::kill(pid, SIGKILL);
}

}  // namespace

Result<ChildRun> run_child(const char* program, const std::vector<std::string>& args, std::span<const int> passed,
                           std::size_t max_output, std::chrono::milliseconds time_limit) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(last_os_error_text());
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  // Every source above every target (see first_free_above); close-on-exec, so that a helper
  // started at the same time by another thread inherits none of them.
  const int floor = first_free_above(passed.size());
  std::vector<UniqueFd> sources;
  for (const int fd : passed) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, floor);
    if (copy < 0) return fail(last_os_error_text());
    sources.emplace_back(copy);
  }
  const int output = ::fcntl(write_end.get(), F_DUPFD_CLOEXEC, floor);
  if (output < 0) return fail(last_os_error_text());
  write_end.reset(output);
  std::vector<int> source_fds;
  for (const auto& s : sources) source_fds.push_back(s.get());

  const SpawnSettings settings(write_end.get(), source_fds);
  if (settings.error() != 0) return fail(os_error_text(settings.error()));
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, program, settings.actions(), settings.attributes(), argv.data(), environ);
  if (error != 0) return fail(os_error_text(error));
  write_end.reset();
  sources.clear();

  const int flags = ::fcntl(read_end.get(), F_GETFL);
  if (flags >= 0) ::fcntl(read_end.get(), F_SETFL, flags | O_NONBLOCK);
  ChildRun run;
  collect(pid, read_end.get(), run, max_output, time_limit);
  while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
  }
  return run;
}

std::string describe_end(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    return "killed by signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
  }
  return "status " + std::to_string(status);
}

}  // namespace qn
