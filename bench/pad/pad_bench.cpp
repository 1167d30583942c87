// Measures the gamepad thread as the launcher runs it: its CPU use while idle (no gamepad, and
// one gamepad connected but untouched) and the time from a button press or a stick push on a
// virtual game controller to the `pad` event. Usage: pad_bench [idle seconds, default 10]
#include <SDL.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pad/run_pad.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/// A shell that stamps each event with the time at which the thread sent it.
class TimingShell final : public qn::Shell {
 public:
  struct Sent {
    Clock::time_point at;
    std::string payload;
  };
  void emit_to_all(std::string_view, std::string payload) override {
    const auto at = Clock::now();
    {
      std::lock_guard lock(mutex_);
      sent_.push_back({at, std::move(payload)});
    }
    changed_.notify_all();
  }
  void app_exit(int) override {}
  bool set_full_screen(std::string_view, bool) override { return false; }

  /// Waits for the event after the first `seen`; false on time-out.
  bool wait_beyond(std::size_t seen, Sent& out, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return sent_.size() > seen; })) return false;
    out = sent_[seen];
    return true;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return sent_.size();
  }
  std::vector<Sent> since(std::size_t seen) {
    std::lock_guard lock(mutex_);
    return {sent_.begin() + static_cast<std::ptrdiff_t>(seen), sent_.end()};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Sent> sent_;
};

double seconds_of(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double thread_cpu_seconds(std::thread& thread) {
  clockid_t id;
  if (pthread_getcpuclockid(thread.native_handle(), &id) != 0) return -1;
  timespec t;
  clock_gettime(id, &t);
  return seconds_of(t);
}

double process_cpu_seconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void measure_idle(const char* label, std::thread& pad_thread, int seconds) {
  const double thread0 = thread_cpu_seconds(pad_thread);
  const double process0 = process_cpu_seconds();
  const auto wall0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  const double thread_share = (thread_cpu_seconds(pad_thread) - thread0) / wall * 100.0;
  const double process_share = (process_cpu_seconds() - process0) / wall * 100.0;
  std::printf("idle CPU, %-28s pad thread %5.2f %% of one core, whole process %5.2f %% (%.1f s)\n",
              label, thread_share, process_share, wall);
}

struct Summary {
  double min, median, p95, max;
};

Summary summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
  };
  return {v.front(), at(0.5), at(0.95), v.back()};
}

/// Time from a change of the device to the event that it causes, over `rounds` rounds. After
/// each release it waits until the pad thread has taken it (`released` turns true), so that a
/// busy machine cannot merge a release with the next press.
template <class Press, class Release, class Released>
void measure_latency(const char* label, TimingShell& shell, int rounds, Press press,
                     Release release, Released released) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const std::size_t seen = shell.count();
    const auto t0 = Clock::now();
    press();
    TimingShell::Sent sent;
    if (!shell.wait_beyond(seen, sent, 2s)) {
      std::printf("latency, %s: no event in round %d\n", label, i);
      return;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(sent.at - t0).count());
    release();
    while (!released()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(40ms);  // at least one poll sees the release
  }
  const Summary s = summarise(ms);
  std::printf("latency, %-26s min %5.2f  median %5.2f  p95 %5.2f  max %5.2f ms (%d presses)\n",
              label, s.min, s.median, s.p95, s.max, rounds);
}

}  // namespace

int main(int argc, char** argv) {
  const int idle_seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  static TimingShell shell;
  static std::atomic<bool> game_running{false};
  static std::thread pad_thread([] { qn::run_pad(shell, game_running); });

  // The pad thread starts SDL on itself; virtual devices are plugged in from this thread, and
  // only the pad thread pumps SDL, as with real devices.
  const auto deadline = Clock::now() + 5s;
  while (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) {
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "the pad thread did not start SDL\n");
      std::_Exit(1);
    }
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(200ms);

  measure_idle("no gamepad:", pad_thread, idle_seconds);

  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.vendor_id = 0x7e57;
  desc.product_id = 0x0b01;
  desc.name = "Bench Pad";
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  SDL_Joystick* pad = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
  if (!pad) {
    std::fprintf(stderr, "virtual controller: %s\n", SDL_GetError());
    std::_Exit(1);
  }
  std::this_thread::sleep_for(200ms);  // the pad thread takes its arrival

  measure_idle("one gamepad, untouched:", pad_thread, idle_seconds);

  auto button = [&](int b, bool down) { SDL_JoystickSetVirtualButton(pad, b, down ? 1 : 0); };
  measure_latency("button press to event:", shell, 200,
                  [&] { button(SDL_CONTROLLER_BUTTON_A, true); },
                  [&] { button(SDL_CONTROLLER_BUTTON_A, false); },
                  [&] { return SDL_JoystickGetButton(pad, SDL_CONTROLLER_BUTTON_A) == 0; });
  measure_latency("stick push to event:", shell, 100,
                  [&] { SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 30000); },
                  [&] { SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 0); },
                  [&] { return SDL_JoystickGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX) == 0; });

  // A held D-pad: the first repeat and the later intervals.
  const std::size_t seen = shell.count();
  button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
  std::this_thread::sleep_for(2s);
  button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
  const std::vector<TimingShell::Sent> held = shell.since(seen);
  if (held.size() >= 3) {
    std::vector<double> intervals;
    for (std::size_t i = 2; i < held.size(); ++i) {
      intervals.push_back(
          std::chrono::duration<double, std::milli>(held[i].at - held[i - 1].at).count());
    }
    const Summary s = summarise(intervals);
    std::printf("held D-pad for 2 s: %zu events, first repeat after %.1f ms, later intervals "
                "min %.1f median %.1f max %.1f ms\n",
                held.size(),
                std::chrono::duration<double, std::milli>(held[1].at - held[0].at).count(), s.min,
                s.median, s.max);
  }
  std::fflush(stdout);
  // The pad thread runs for the life of the process, as in the launcher.
  std::_Exit(0);
}
