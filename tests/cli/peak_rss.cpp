// qn_peak_rss OUT PROGRAM [ARGS...]: runs PROGRAM as a child of this small process, writes the
// child's peak resident memory in KiB and its processor time in microseconds (user + system),
// both as wait4 gives them (the child's own children that it waited for included), to the file
// OUT as "PEAK CPU" and ends as the child ended.
// A child started straight from a test inherits the test process's own peak (the address space
// it was copied from counts at exec); started from here it starts with only this process's.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: qn_peak_rss OUT PROGRAM [ARGS...]\n");
    return 2;
  }
  const pid_t pid = ::fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    ::execvp(argv[2], argv + 2);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (std::FILE* out = std::fopen(argv[1], "w")) {
    const long long cpu_us = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec +
                             usage.ru_stime.tv_usec;
    std::fprintf(out, "%ld %lld\n", usage.ru_maxrss, cpu_us);
    std::fclose(out);
  }
  if (WIFSIGNALED(status)) {
    ::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
