#include "platform/confine/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <cstring>

#include "platform/fs/os_error.h"
#include "platform/fs/unique_fd.h"
#include "platform/process/spawn_process.h"

namespace qn {
namespace {

// The lowest descriptor the passed ones are copied to before the spawn: above every target, so
// that no copy into 0..2+n overwrites a source that a later copy still reads.
int first_free_above(std::size_t passed) { return 3 + static_cast<int>(passed); }

// The child's descriptors: /dev/null in, `output` out, the copies in `sources` at 3, 4, ... and
// nothing else above them.
void place_descriptors(SpawnActions& actions, int output, const std::vector<UniqueFd>& sources) {
  actions.open(STDIN_FILENO, "/dev/null", O_RDONLY);
  actions.place(output, STDOUT_FILENO);
  for (std::size_t i = 0; i < sources.size(); ++i) actions.place(sources[i].get(), 3 + static_cast<int>(i));
  actions.close_from(first_free_above(sources.size()));
}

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

  SpawnActions actions;
  place_descriptors(actions, write_end.get(), sources);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto pid = spawn_process(program, argv.data(), actions, ProgramLookup::path);
  if (!pid) return fail(pid.error());
  write_end.reset();
  sources.clear();

  const int flags = ::fcntl(read_end.get(), F_GETFL);
  if (flags >= 0) ::fcntl(read_end.get(), F_SETFL, flags | O_NONBLOCK);
  ChildRun run;
  collect(*pid, read_end.get(), run, max_output, time_limit);
  while (::waitpid(*pid, &run.status, 0) < 0 && errno == EINTR) {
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
