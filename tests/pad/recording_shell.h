#pragma once
// A window shell for tests that records every event sent to it and can wait for one.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.h"

namespace qn::testing {

class RecordingShell final : public Shell {
 public:
  struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
  };

  void emit_to_all(std::string_view event, std::string payload_json) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(event), std::move(payload_json)});
    }
    changed_.notify_all();
  }
  void app_exit(int) override {}
  bool set_full_screen(std::string_view, bool) override { return false; }

  /// Every event so far.
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  /// The payloads of the events so far, for tests that send only `pad` events.
  std::vector<std::string> payloads() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Event& e : events_) out.push_back(e.payload);
    return out;
  }

  /// Takes the payloads recorded so far and forgets them.
  std::vector<std::string> take_payloads() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Event& e : events_) out.push_back(e.payload);
    events_.clear();
    return out;
  }

  /// Waits until at least `count` events are recorded; false on time-out.
  bool wait_for_count(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace qn::testing
