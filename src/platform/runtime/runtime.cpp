#include "platform/runtime/runtime.h"

namespace qn {

namespace {
// Enough for every command the page can have under way at once; threads start only when needed.
constexpr std::size_t kMaxWorkers = 64;
constexpr std::size_t kMaxBlocking = 64;
}  // namespace

Runtime::Runtime(std::size_t max_workers, std::size_t max_blocking)
    : blocking_(max_blocking), workers_(max_workers) {}

Runtime& Runtime::shared() {
  static Runtime* const runtime = new Runtime(kMaxWorkers, kMaxBlocking);
  return *runtime;
}

std::string task_failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::future_error& error) {
    if (error.code() == std::future_errc::broken_promise) return "the background task was cancelled";
    return std::string("the background task failed: ") + error.what();
  } catch (const std::exception& error) {
    return std::string("the background task failed: ") + error.what();
  } catch (...) {
  }
  return "the background task failed";
}

}  // namespace qn
