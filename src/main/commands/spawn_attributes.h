#pragma once
// Start settings for the programs the launcher starts (the game and the system opener).
#include <spawn.h>

namespace qn {

/// posix_spawn attributes that give a child a clean start: no blocked signals, and SIGPIPE back
/// to its default action (the launcher itself ignores it).
class SpawnAttributes {
 public:
  SpawnAttributes();
  ~SpawnAttributes();
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

}  // namespace qn
