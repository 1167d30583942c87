/*
 * Caps this process's data size and processor time with setrlimit, returning the system's error
 * text on failure; the memory cap is skipped entirely in sanitizer builds, where
 * memory_limit_applies reports false.
 */
#include "platform/confine/resource_limits.h"

#include <sys/resource.h>

#include "platform/fs/os_error.h"

namespace qn {

bool memory_limit_applies() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}

Status limit_memory(std::size_t bytes) {
  if (!memory_limit_applies()) return {};
  const rlimit limit{bytes, bytes};
  if (::setrlimit(RLIMIT_DATA, &limit) != 0) return fail(last_os_error_text());
  return {};
}

Status limit_cpu_time(unsigned long seconds) {
  constexpr unsigned long kGrace = 5;  // from SIGXCPU to SIGKILL
  // The soft limit raises SIGXCPU and the hard one ends the process, so seconds 60 gives a soft
  // limit of 60 and a hard limit of 65.
  const rlimit limit{seconds, seconds + kGrace};
  if (::setrlimit(RLIMIT_CPU, &limit) != 0) return fail(last_os_error_text());
  return {};
}

}  // namespace qn
