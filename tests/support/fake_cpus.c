// Preloaded into a program (LD_PRELOAD) to make it believe it may run on as many CPUs as the
// environment variable QN_TEST_CPUS says: sched_getaffinity then reports the first N CPUs, or fails
// with EINVAL as the kernel does when the caller's mask is too small to hold them. Without the
// variable (or with a value that is not a positive number) the real call answers.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>

typedef int (*affinity_fn)(pid_t, size_t, cpu_set_t*);

static long faked_count(void) {
  const char* text = getenv("QN_TEST_CPUS");
  if (text == NULL || *text == '\0') return 0;
  char* end = NULL;
  errno = 0;
  const long count = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || count < 1) return 0;
  return count;
}

int sched_getaffinity(pid_t pid, size_t size, cpu_set_t* mask) {
  const long count = faked_count();
  if (count > 0) {
    if (mask == NULL || (size_t)count > size * 8) {
      errno = EINVAL;
      return -1;
    }
    memset(mask, 0, size);
    for (long cpu = 0; cpu < count; ++cpu) CPU_SET_S((size_t)cpu, size, mask);
    return 0;
  }
  static affinity_fn real = NULL;
  if (real == NULL) real = (affinity_fn)dlsym(RTLD_NEXT, "sched_getaffinity");
  if (real == NULL) {
    errno = ENOSYS;
    return -1;
  }
  return real(pid, size, mask);
}
