// A stand-in for the game, installed as `quor-nelith` by the command tests. What it does comes
// from the environment it inherits from the launcher:
//   QN_GAME_STARTS  a file to which it appends one line per start
//   QN_GAME_CWD     a file into which it writes its working directory
//   QN_GAME_HOLD    a file whose existence it waits for before it ends
//   QN_GAME_SIGNAL  a signal number it ends itself with
//   QN_GAME_EXIT    its exit code (default 0)
//   QN_CHILD_REPORT a file into which it writes how it started: one line "fd {n} {target}" per
//                   open descriptor, then its "SigBlk:" and "SigIgn:" lines from /proc
// It always writes "out 1", "err 2" and "out 3" (one line each) to standard output, standard
// error and standard output, in that order, unbuffered.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

const char* env(const char* name) { return std::getenv(name); }

void write_text(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void append_line(const char* path, const std::string& line) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  write_text(fd, line + "\n");
  ::close(fd);
}

// What the process inherited: its descriptors (without the one that lists them) and signal state.
std::string start_report() {
  std::string report;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || std::atoi(name.c_str()) == ::dirfd(dir)) continue;
      char target[4096];
      const ssize_t n = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target);
      report += "fd " + name + " " + (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?") + "\n";
    }
    ::closedir(dir);
  }
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) report += line + "\n";
  }
  return report;
}

}  // namespace

int main(int argc, char**) {
  if (const char* report = env("QN_CHILD_REPORT")) {
    const std::string text = start_report();  // before this program opens anything itself
    const int fd = ::open(report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      write_text(fd, text);
      ::close(fd);
    }
  }
  if (const char* starts = env("QN_GAME_STARTS")) append_line(starts, std::to_string(::getpid()) + " " + std::to_string(argc));
  if (const char* cwd = env("QN_GAME_CWD")) {
    std::error_code ignored;
    append_line(cwd, std::filesystem::current_path(ignored).string());
  }
  write_text(STDOUT_FILENO, "out 1\n");
  write_text(STDERR_FILENO, "err 2\n");
  write_text(STDOUT_FILENO, "out 3\n");
  if (const char* hold = env("QN_GAME_HOLD")) {
    // It gives up when the test's folder is gone or after a minute, so it never outlives a test.
    const std::filesystem::path file(hold);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(file) && std::filesystem::exists(file.parent_path()) &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (const char* sig = env("QN_GAME_SIGNAL")) {
    ::signal(std::atoi(sig), SIG_DFL);
    ::kill(::getpid(), std::atoi(sig));
    ::pause();
  }
  const char* code = env("QN_GAME_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}
