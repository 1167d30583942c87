#pragma once
// A window shell for tests: records every event and every request to end the application, from
// any thread, and lets a test wait for them.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/shell/shell.h"

namespace qn::test {

class RecordingShell final : public Shell {
 public:
  struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
  };

  void emit_to_all(std::string_view event, std::string payload_json) override {
    // Notified under the lock: a test may tear the shell down as soon as it sees the event.
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json)});
    changed_.notify_all();
  }
  void app_exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_codes_.push_back(code);
    changed_.notify_all();
  }
  bool set_full_screen(std::string_view, bool) override { return false; }

  /// Every event so far, in the order sent.
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  /// The events so far, forgotten afterwards.
  std::vector<Event> take_events() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  /// The payloads of the events so far.
  std::vector<std::string> payloads() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Event& e : events_) out.push_back(e.payload);
    return out;
  }
  /// The payloads of the events so far, forgotten afterwards.
  std::vector<std::string> take_payloads() {
    std::vector<std::string> out;
    for (Event& e : take_events()) out.push_back(std::move(e.payload));
    return out;
  }
  /// Every code app_exit was called with.
  std::vector<int> exit_codes() const {
    std::lock_guard lock(mutex_);
    return exit_codes_;
  }

  /// Waits until `count` events named `name` have been sent; false on time-out.
  bool wait_for_events(std::string_view name, std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return count_locked(name) >= count; });
  }
  /// Waits until at least `count` events of any name have been sent; false on time-out.
  bool wait_for_count(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  }
  /// Waits until app_exit has been called; false on time-out.
  bool wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return !exit_codes_.empty(); });
  }

 private:
  std::size_t count_locked(std::string_view name) const {
    std::size_t n = 0;
    for (const Event& e : events_) n += e.name == name ? 1 : 0;
    return n;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<int> exit_codes_;
};

}  // namespace qn::test
