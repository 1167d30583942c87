/*
 * Spawns a child with posix_spawnp, its three standard streams redirected to pipes, and then runs
 * one poll loop that drains standard output and standard error, feeds standard input, and checks
 * for exit or deadline at least every 50 ms. Pipe owns the descriptors and closes whatever is left
 * when run_process returns. build_environment and pointers build the argv and envp arrays, whose
 * strings must stay alive until the spawn. The child leads a process group of its own, so a
 * time-out can kill it together with anything it started.
 */
#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace qn::test {
namespace {

// Both ends are -1 when closed, so each close is idempotent and the destructor only closes what is
// still open.
struct Pipe {
  int read = -1;
  int write = -1;
  bool open() {
    int fds[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child; the copies made by dup2 onto 0, 1
    // and 2 lack the flag and survive the exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  ~Pipe() {
    close_read();
    close_write();
  }
};

// Collects variables in a std::map, so names are unique and the result is sorted by name. Entries
// without '=' are skipped, and emplace keeps the first of duplicate names. The option changes come
// last: with clear_env and env {"A": "1"} the result is {"A=1"}, and a nullopt value removes the
// variable.
std::vector<std::string> build_environment(const ProcessOptions& options) {
  std::map<std::string, std::string> variables;
  if (!options.clear_env) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      const auto equals = text.find('=');
      if (equals == std::string::npos) continue;
      variables.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> lines;
  for (const auto& [name, value] : variables) lines.push_back(name + "=" + value);
  return lines;
}

// The pointers point into `texts`, which must not change or be destroyed before the spawn; the
// trailing nullptr ends the array as exec expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Errors from fcntl are ignored here.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is available; false once the pipe has ended.
bool drain(int fd, std::string& into) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means the pipe is still open but has nothing right now; end of file or any other
    // error returns false so the caller closes the pipe.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

// Only one field is set: a normal exit sets exit_code, death by signal sets signal and leaves
// exit_code at -1.
void record_status(int status, ProcessOutput& output) {
  if (WIFEXITED(status)) {
    output.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    output.signal = WTERMSIG(status);
  }
}

}  // namespace

ProcessOutput run_process(const ProcessOptions& options) {
  ProcessOutput output;
  // With no program there is nothing to spawn; the reason goes to `err` and exit_code stays -1.
  if (options.args.empty()) {
    output.err = "run_process: no program given";
    return output;
  }
  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open()) {
    output.err = std::string("run_process: pipe: ") + std::strerror(errno);
    return output;
  }

  // Copies so pointers can hand out non-const char* to the spawn call.
  std::vector<std::string> args = options.args;
  std::vector<std::string> environment = build_environment(options);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, the read end of `in` becomes standard input and the write ends of `out` and
  // `err` become standard output and standard error.
  posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
  if (!options.working_dir.empty()) {
    // The _np call is a non-portable extension that changes directory in the child before the
    // exec.
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // These three signals go back to their default action in the child, even if the test process
  // ignores or handles them, and the child's signal mask starts empty.
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  sigaddset(&default_signals, SIGINT);
  sigaddset(&default_signals, SIGTERM);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  // Process group 0 makes the child the leader of a new group whose id equals its pid, which
  // kill(-pid) relies on.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                            POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  // posix_spawnp looks up argv[0] in PATH when it has no slash, and returns an error number rather
  // than setting errno, hence strerror(spawned).
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    output.err = "run_process: cannot start " + options.args[0] + ": " + std::strerror(spawned);
    return output;
  }
  // Closing the parent's copies of the child's ends is what lets the reads see end of file once
  // the child closes its outputs.
  in.close_read();
  out.close_write();
  err.close_write();
  // Non-blocking ends keep drain and the stdin write from stalling the loop.
  set_nonblocking(out.read);
  set_nonblocking(err.read);
  set_nonblocking(in.write);

  std::size_t written = 0;
  // With no input the pipe closes at once, so a child reading standard input sees end of file
  // straight away.
  if (options.stdin_text.empty()) in.close_write();
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool exited = false;
  int status = 0;
  for (;;) {
    pollfd fds[3];
    nfds_t count = 0;
    if (out.read >= 0) fds[count++] = {out.read, POLLIN, 0};
    if (err.read >= 0) fds[count++] = {err.read, POLLIN, 0};
    if (in.write >= 0) fds[count++] = {in.write, POLLOUT, 0};
    ::poll(fds, count, 50);
    if (out.read >= 0 && !drain(out.read, output.out)) out.close_read();
    if (err.read >= 0 && !drain(err.read, output.err)) err.close_read();
    if (in.write >= 0) {
      const ssize_t n = ::write(in.write, options.stdin_text.data() + written,
                                options.stdin_text.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // Input closes on a hard write error such as EPIPE, or once every byte is written; EAGAIN
      // and EINTR just retry next round.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == options.stdin_text.size()) {
        in.close_write();
      }
    }
    // The non-blocking wait ends the loop as soon as the child has exited, even if its pipes are
    // still open.
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      // A grandchild may still hold the pipes: take what is there now and stop.
      if (out.read >= 0) drain(out.read, output.out);
      if (err.read >= 0) drain(err.read, output.err);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      output.timed_out = true;
      ::kill(-pid, SIGKILL);
      break;
    }
  }
  if (!exited) {
    // After a time-out the killed child is reaped with a blocking wait, retried on EINTR, and its
    // remaining output is collected.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (out.read >= 0) drain(out.read, output.out);
    if (err.read >= 0) drain(err.read, output.err);
  }
  record_status(status, output);
  return output;
}

}  // namespace qn::test
