#include "pad/pad_loop.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/recording_shell.h"

namespace qn::pad {
namespace {

using namespace std::chrono_literals;
using Payloads = std::vector<std::string>;

/// Gamepads on a fake clock: changes are scheduled at fake times, and a wait with nothing to give
/// moves the clock on to the next change or to the end of its time-out, without sleeping.
class FakePads final : public PadDevices {
 public:
  PadTime now{};

  PadClock clock() {
    return [this] { return now; };
  }

  /// Schedules a change of the gamepads at `ms` after the start.
  void at(int ms, std::function<void(FakePads&)> change) {
    schedule_.emplace(PadTime{} + std::chrono::milliseconds(ms), std::move(change));
  }

  /// Presses a button of gamepad `pad`: queues the press and keeps a D-pad button down.
  void press(std::size_t pad, PadButton button) {
    queue.push_back({PadEventKind::button_press, button});
    set_dpad(pad, button, true);
  }
  void release(std::size_t pad, PadButton button) {
    queue.push_back({PadEventKind::button_release, button});
    set_dpad(pad, button, false);
  }

  std::optional<PadEvent> next_event(bool wait, std::chrono::milliseconds timeout) override {
    apply_due();
    if (queue.empty() && wait) {
      const PadTime deadline = now + timeout;
      while (queue.empty() && !schedule_.empty() && schedule_.begin()->first <= deadline) {
        now = std::max(now, schedule_.begin()->first);
        apply_due();
      }
      if (queue.empty()) now = deadline;
    }
    if (queue.empty()) return std::nullopt;
    PadEvent event = queue.front();
    queue.pop_front();
    return event;
  }

  void read_pads(std::vector<PadReading>& out) override { out = pads; }

  std::deque<PadEvent> queue;
  std::vector<PadReading> pads;

 private:
  void apply_due() {
    while (!schedule_.empty() && schedule_.begin()->first <= now) {
      auto change = std::move(schedule_.begin()->second);
      schedule_.erase(schedule_.begin());
      change(*this);
    }
  }
  void set_dpad(std::size_t pad, PadButton button, bool down) {
    if (pad >= pads.size()) pads.resize(pad + 1);
    for (std::size_t i = 0; i < direction_actions.size(); ++i) {
      if (direction_actions[i].button == button) pads[pad].dpad_held[i] = down;
    }
  }

  std::multimap<PadTime, std::function<void(FakePads&)>> schedule_;
};

/// A loop over fake gamepads with a recording shell.
class PadLoopTest : public ::testing::Test {
 protected:
  struct Sent {
    int ms;  // fake time at the end of the cycle that sent it
    std::string payload;
  };

  /// Runs cycles until the fake clock reaches `ms`; gives what was sent, stamped.
  std::vector<Sent> run_until(int ms) {
    std::vector<Sent> sent;
    while (pads.now < PadTime{} + std::chrono::milliseconds(ms)) {
      loop.run_cycle();
      const int at = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(pads.now - PadTime{}).count());
      for (std::string& payload : shell.take_payloads()) sent.push_back({at, std::move(payload)});
    }
    return sent;
  }

  static Payloads payloads_of(const std::vector<Sent>& sent) {
    Payloads out;
    for (const Sent& s : sent) out.push_back(s.payload);
    return out;
  }

  FakePads pads;
  test::RecordingShell shell;
  std::atomic<bool> game_running{false};
  PadLoop loop{pads, pads.clock(), shell, game_running};
};

TEST_F(PadLoopTest, HoldingTheDpadRepeatsAfter400ThenEvery140) {
  pads.pads.resize(1);
  pads.at(5, [](FakePads& p) { p.press(0, PadButton::dpad_right); });
  pads.at(1005, [](FakePads& p) { p.release(0, PadButton::dpad_right); });
  const std::vector<Sent> sent = run_until(1500);

  ASSERT_GE(sent.size(), 5u);
  for (const Sent& s : sent) EXPECT_EQ(s.payload, "\"right\"");
  EXPECT_EQ(sent[0].ms, 5);  // at once, in the cycle that takes the press
  // Each interval is its nominal length plus at most one cycle.
  EXPECT_GE(sent[1].ms - sent[0].ms, 400);
  EXPECT_LE(sent[1].ms - sent[0].ms, 430);
  for (std::size_t i = 2; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(sent[i].ms - sent[i - 1].ms, 140);
    EXPECT_LE(sent[i].ms - sent[i - 1].ms, 170);
  }
  EXPECT_LE(sent.back().ms, 1005 + 30);  // nothing once released
}

TEST_F(PadLoopTest, TapBetweenTwoPollsGivesExactlyOneAction) {
  pads.pads.resize(1);
  pads.at(40, [](FakePads& p) {
    p.press(0, PadButton::dpad_up);
    p.release(0, PadButton::dpad_up);
  });
  EXPECT_EQ(payloads_of(run_until(1000)), Payloads{"\"up\""});
}

TEST_F(PadLoopTest, PressesComeFirstInEventOrderThenThePoll) {
  pads.pads.resize(1);
  pads.pads[0].x = -0.9f;
  pads.at(0, [](FakePads& p) {
    p.press(0, PadButton::start);
    p.press(0, PadButton::south);
    p.release(0, PadButton::south);
    p.press(0, PadButton::north);
  });
  loop.run_cycle();
  EXPECT_EQ(shell.events(), (std::vector<test::RecordingShell::Event>{
                                {"pad", "\"start\""},
                                {"pad", "\"a\""},
                                {"pad", "\"y\""},
                                {"pad", "\"left\""},
                            }));
}

TEST_F(PadLoopTest, IgnoredButtonsAndEventsSendNothing) {
  pads.pads.resize(1);
  pads.at(10, [](FakePads& p) {
    p.press(0, PadButton::other);
    p.release(0, PadButton::east);
    p.queue.push_back({PadEventKind::other, PadButton::other});
  });
  EXPECT_TRUE(run_until(500).empty());
}

TEST_F(PadLoopTest, NothingIsSentWhileTheGameRunsButTheHoldGoesOn) {
  pads.pads.resize(1);
  game_running = true;
  pads.at(0, [](FakePads& p) {
    p.press(0, PadButton::south);
    p.press(0, PadButton::dpad_down);
  });
  EXPECT_TRUE(run_until(300).empty());

  // Once the game has ended, the direction that is still held sends its next due repeat rather
  // than starting over.
  game_running = false;
  const std::vector<Sent> sent = run_until(700);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].payload, "\"down\"");
  EXPECT_GE(sent[0].ms, 400);
  EXPECT_LE(sent[0].ms, 430);
}

TEST_F(PadLoopTest, ADisconnectedGamepadEndsItsDirectionAtTheNextPoll) {
  pads.pads.resize(2);
  pads.pads[1].y = 0.8f;
  pads.at(100, [](FakePads& p) {
    p.pads.erase(p.pads.begin() + 1);
    p.queue.push_back({});  // the disconnection event
  });
  const std::vector<Sent> sent = run_until(1000);
  EXPECT_EQ(payloads_of(sent), Payloads{"\"up\""});
}

TEST_F(PadLoopTest, NoGamepadSendsNothingAndWaitsOutEachCycle) {
  int cycles = 0;
  while (pads.now < PadTime{} + 1s) {
    loop.run_cycle();
    ++cycles;
  }
  EXPECT_TRUE(shell.events().empty());
  EXPECT_EQ(cycles, 34);  // one 30 ms wait per cycle
}

TEST(PadThreadBody, ReportsALibraryThatCannotStartAndEnds) {
  test::RecordingShell shell;
  std::atomic<bool> game_running{false};
  ::testing::internal::CaptureStderr();
  run_pad_loop(shell, game_running, []() -> Result<std::unique_ptr<PadDevices>> {
    return fail("No such device");
  });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "no gamepad support: No such device\n");
  EXPECT_TRUE(shell.events().empty());
}

}  // namespace
}  // namespace qn::pad
