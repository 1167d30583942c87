#pragma once
// Keeps an unpack from filling its volume: what the writers are about to write is counted against
// the free space measured at the start, less a floor that must stay free. Only when the count
// reaches that is the volume measured again (other writers may have freed space meanwhile), so a
// charge is one atomic addition in the common case and writers on many threads may share it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/result.h"

namespace qn {

class DiskBudget {
 public:
  /// What an unpack leaves free on its volume at the least.
  static constexpr std::uint64_t kFloor = std::uint64_t{256} << 20;

  /// Counts against the volume of the folder open on `folder` (borrowed; measured with
  /// fstatvfs), named `shown` in the refusal text.
  DiskBudget(int folder, const std::string& shown, std::uint64_t floor = kFloor);
  DiskBudget(const DiskBudget&) = delete;
  DiskBudget& operator=(const DiskBudget&) = delete;

  /// The bytes of the volume free for this process now; fails with the system's text.
  Result<std::uint64_t> free_space() const;

  /// Counts `bytes` about to be written. Fails with `refusal()` when the volume would be left with
  /// less than the floor free, and from then on for every charge; with the system's text when the
  /// volume cannot be measured.
  Status charge(std::uint64_t bytes);
  /// Counts one entry of the archive as one block of the volume.
  Status charge_entry() { return charge(block_); }

  /// "Not enough disk space to unpack: {shown} would have less than {floor} MiB free".
  const std::string& refusal() const { return refusal_; }

 private:
  Status measure_again(std::uint64_t total, std::uint64_t bytes);

  int folder_;
  std::uint64_t floor_;
  std::uint64_t block_ = 4096;
  std::string refusal_;
  std::atomic<std::uint64_t> counted_{0};
  std::atomic<std::uint64_t> allowed_{0};
  std::atomic<bool> refused_{false};
  std::mutex measuring_;
};

}  // namespace qn
