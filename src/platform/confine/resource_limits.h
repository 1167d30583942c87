#pragma once
// Limits the kernel puts on this process's memory and processor time.
#include <cstddef>

#include "platform/result.h"

namespace qn {

/// Whether this build can bound its own memory: false under a sanitizer, whose shadow memory
/// alone exceeds any sensible limit.
bool memory_limit_applies();

/// Caps this process's data (heap, private anonymous mappings, thread stacks) at `bytes`: an
/// allocation beyond it fails. Does nothing where `memory_limit_applies` is false. Fails with
/// the system's text.
Status limit_memory(std::size_t bytes);

/// Caps this process's processor time (all threads) at `seconds`: the kernel ends it with
/// SIGXCPU then, and with SIGKILL a few seconds later. Fails with the system's text.
Status limit_cpu_time(unsigned long seconds);

}  // namespace qn
