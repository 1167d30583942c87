/* Runs a command once and prints its wall time in microseconds and its peak RSS in KiB.
 * A small process of its own forks the command: Linux carries the memory high-water mark of the
 * image a child had before exec into its peak RSS, so a child forked from a large interpreter
 * would report the interpreter's size.
 *
 *   spawn_measure <cpu-list|all> <command> [args...]   ->   "<wall-us> <peak-rss-kib> <exit-code>"
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: spawn_measure <cpu-list|all> <command> [args...]\n");
    return 2;
  }
  if (strcmp(argv[1], "all") != 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (char* cpu = strtok(argv[1], ","); cpu; cpu = strtok(NULL, ",")) CPU_SET(atoi(cpu), &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
      perror("sched_setaffinity");
      return 2;
    }
  }
  const double start = now_us();
  const pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 2;
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) {
    perror("wait4");
    return 2;
  }
  const double wall = now_us() - start;
  printf("%.0f %ld %d\n", wall, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
