#include "install/disk_budget.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "platform/fs/os_error.h"

namespace qn {
namespace {

// No volume has this much free; a larger charge (a size an archive made up) is refused at once,
// which also keeps the count far from wrapping around.
constexpr std::uint64_t kLargestCharge = std::uint64_t{1} << 56;

}  // namespace

DiskBudget::DiskBudget(int folder, const std::string& shown, std::uint64_t floor)
    : folder_(folder), floor_(floor),
      refusal_("Not enough disk space to unpack: " + shown + " would have less than " +
               std::to_string(floor >> 20) + " MiB free") {
  struct statvfs volume{};
  if (::fstatvfs(folder_, &volume) != 0) return;  // nothing allowed: the first charge measures again
  if (volume.f_frsize > 0) block_ = volume.f_frsize;
  const std::uint64_t free = static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
  allowed_.store(free > floor_ ? free - floor_ : 0, std::memory_order_relaxed);
}

Result<std::uint64_t> DiskBudget::free_space() const {
  struct statvfs volume{};
  int result;
  do {
    result = ::fstatvfs(folder_, &volume);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return fail(last_os_error_text());
  return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

Status DiskBudget::charge(std::uint64_t bytes) {
  if (bytes > kLargestCharge) refused_.store(true, std::memory_order_relaxed);
  if (refused_.load(std::memory_order_relaxed)) return fail(refusal_);
  const std::uint64_t total = counted_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  if (total <= allowed_.load(std::memory_order_relaxed)) return {};
  return measure_again(total, bytes);
}

// The count reached what the last measure allowed. Everything counted before this charge has been
// written or is being written by another thread (its last piece at most), so the volume's free
// space now, less the floor, is what may still come after it.
Status DiskBudget::measure_again(std::uint64_t total, std::uint64_t bytes) {
  std::lock_guard lock(measuring_);
  if (refused_.load(std::memory_order_relaxed)) return fail(refusal_);
  if (total <= allowed_.load(std::memory_order_relaxed)) return {};  // measured meanwhile
  auto free = free_space();
  if (!free) {
    refused_.store(true, std::memory_order_relaxed);
    return fail(free.error());
  }
  if (*free < floor_ || *free - floor_ < bytes) {
    refused_.store(true, std::memory_order_relaxed);
    return fail(refusal_);
  }
  allowed_.store(total - bytes + (*free - floor_), std::memory_order_relaxed);
  return {};
}

}  // namespace qn
