/*
 * Builds the runtime's two pools and turns a blocking task's failure into message text.
 */
#include "platform/runtime/runtime.h"

namespace qn {

Runtime::Runtime(std::chrono::milliseconds keep_alive) : blocking_(keep_alive), workers_(keep_alive) {}

Runtime& Runtime::shared() {
  // Never deleted, so no destructor joins its threads at process exit.
  static Runtime* const runtime = new Runtime();
  return *runtime;
}

std::string task_failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::future_error& error) {
    // broken_promise is what a packaged_task destroyed before it ran leaves in its future.
    if (error.code() == std::future_errc::broken_promise) return "the background task was cancelled";
    return std::string("the background task failed: ") + error.what();
  } catch (const std::exception& error) {
    return std::string("the background task failed: ") + error.what();
  } catch (...) {
  }
  return "the background task failed";
}

}  // namespace qn
