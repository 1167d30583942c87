/*
 * Checks the device-free decisions. A table of readings exercises poll_direction's priorities and
 * thresholds, and the Cycles helper drives one PadRepeat through cycles at chosen fake times, with
 * events before each poll. The repeat tests cover the timing, a press meeting its own poll,
 * buttons beside a held direction, and which events read the clock.
 */
#include "pad/pad_repeat.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qn::pad {
namespace {

using namespace std::chrono_literals;
using Actions = std::vector<std::string_view>;

// NaN stick components check which branches win when every comparison with them is false.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A gamepad with no D-pad button down and its left stick at (x, y).
PadReading stick(float x, float y) {
  PadReading pad;
  pad.x = x;
  pad.y = y;
  return pad;
}

/// A gamepad holding the named D-pad directions, its stick at (x, y).
PadReading dpad(std::initializer_list<std::string_view> held, float x = 0.0f, float y = 0.0f) {
  PadReading pad = stick(x, y);
  for (std::string_view name : held) {
    for (std::size_t i = 0; i < direction_actions.size(); ++i) {
      if (direction_actions[i].action == name) pad.dpad_held[i] = true;
    }
  }
  return pad;
}

PadEvent press(PadButton button) { return {PadEventKind::button_press, button}; }
PadEvent release(PadButton button) { return {PadEventKind::button_release, button}; }

// One row of the poll table; name labels a failing row via SCOPED_TRACE.
struct PollCase {
  const char* name;
  std::vector<PadReading> pads;
  std::optional<std::string_view> prev;
  std::optional<std::string_view> expected;
};

TEST(PadPoll, ChoosesTheDirectionOfAPollAsTheRulesSay) {
  // Thresholds are inclusive: a press needs 0.6, so 0.59 gives nothing, and a hold needs its own
  // component at 0.3, so 0.29 ends it. At (0.9, 0.35) with prev up, the hold test passes before
  // the dominant x is looked at; at (0.9, 0.29) it fails and x gives right.
  const std::vector<PollCase> cases = {
      {"no gamepad", {}, std::nullopt, std::nullopt},
      {"stick at rest", {stick(0, 0)}, std::nullopt, std::nullopt},
      {"just below the press threshold", {stick(0.59f, 0)}, std::nullopt, std::nullopt},
      {"press threshold counts", {stick(0.6f, 0)}, std::nullopt, "right"},
      {"left", {stick(-0.6f, 0)}, std::nullopt, "left"},
      {"up is positive Y", {stick(0, 0.6f)}, std::nullopt, "up"},
      {"down", {stick(0, -0.6f)}, std::nullopt, "down"},
      {"full deflection", {stick(0, -1.0f)}, std::nullopt, "down"},
      {"dominant axis wins", {stick(0.7f, -0.65f)}, std::nullopt, "right"},
      {"exact diagonal up", {stick(0.6f, 0.6f)}, std::nullopt, "up"},
      {"exact diagonal down", {stick(-0.8f, -0.8f)}, std::nullopt, "down"},
      {"exact diagonal left-up", {stick(-0.7f, 0.7f)}, std::nullopt, "up"},
      {"X not a number reads vertical", {stick(nan, 0.7f)}, std::nullopt, "up"},
      {"Y not a number reads down", {stick(0.7f, nan)}, std::nullopt, "down"},
      {"both not a number", {stick(nan, nan)}, std::nullopt, std::nullopt},
      {"not a number fails the hold", {stick(0.0f, nan)}, "up", std::nullopt},
      {"hold: up at 0.3", {stick(0.0f, 0.3f)}, "up", "up"},
      {"hold: up at 0.29 ends", {stick(0.05f, 0.29f)}, "up", std::nullopt},
      {"hold: down at -0.3", {stick(0.0f, -0.3f)}, "down", "down"},
      {"hold: left at -0.3", {stick(-0.3f, 0.0f)}, "left", "left"},
      {"hold: right at 0.3", {stick(0.3f, 0.0f)}, "right", "right"},
      {"hold: right at 0.29", {stick(0.29f, 0.0f)}, "right", std::nullopt},
      {"hold: own component only", {stick(0.0f, -0.5f)}, "up", std::nullopt},
      {"held beats the dominant axis", {stick(0.9f, 0.35f)}, "up", "up"},
      {"dominant axis once the hold fails", {stick(0.9f, 0.29f)}, "up", "right"},
      {"D-pad", {dpad({"left"})}, std::nullopt, "left"},
      {"D-pad rows in table order", {dpad({"down", "up"})}, std::nullopt, "up"},
      {"D-pad left before right", {dpad({"right", "left"})}, std::nullopt, "left"},
      {"D-pad beats its own stick", {dpad({"down"}, 1.0f, 0.0f)}, std::nullopt, "down"},
      {"D-pad beats the held stick", {dpad({"down"}, 0.0f, 0.9f)}, "up", "down"},
      {"stronger stick of a later gamepad", {stick(0.7f, 0), stick(0, 0.9f)}, std::nullopt, "up"},
      {"equal sticks: earlier gamepad", {stick(0.8f, 0), stick(0, 0.8f)}, std::nullopt, "right"},
      {"equal sticks, other order", {stick(0, 0.8f), stick(0.8f, 0)}, std::nullopt, "up"},
      {"later D-pad beats a stronger stick", {stick(1.0f, 0), dpad({"down"})}, std::nullopt,
       "down"},
      {"earlier D-pad ends the poll", {dpad({"left"}), dpad({"up"})}, std::nullopt, "left"},
      {"earlier hold hides a later D-pad", {stick(0, 0.3f), dpad({"down"})}, "up", "up"},
      {"later hold beats an earlier stick", {stick(1.0f, 0), stick(0, 0.4f)}, "up", "up"},
      {"weak sticks add nothing", {stick(0.5f, 0), stick(0, 0.59f)}, std::nullopt, std::nullopt},
  };
  for (const PollCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(poll_direction(c.pads, c.prev), c.expected);
  }
}

/// Drives a PadRepeat through cycles at chosen times (milliseconds from 0).
class Cycles {
 public:
  /// One cycle at `ms`: the events are taken first, then the gamepads are polled.
  Actions at(int ms, std::vector<PadEvent> events, std::vector<PadReading> pads) {
    // Times count from the clock's epoch, so ms maps straight onto PadTime.
    const PadTime now = PadTime{} + std::chrono::milliseconds(ms);
    Actions pending;
    // The clock given to each event returns this cycle's time, so a direction press schedules its
    // first repeat at ms + 400.
    for (const PadEvent& e : events) repeat.take_event(e, [now] { return now; }, pending);
    // Polling after the events follows run_cycle's order within one cycle.
    repeat.poll(pads, now, pending);
    return pending;
  }
  Actions at(int ms, std::vector<PadReading> pads) { return at(ms, {}, std::move(pads)); }
  std::optional<std::string_view> held() const { return repeat.held(); }

  PadRepeat repeat;
};

TEST(PadRepeat, HeldDirectionActsAtOnceThenAfter400ThenEvery140) {
  // Trace: acts at 0 and is due at 400. 400 counts because the due test uses >=, and the next
  // repeat is then at 540. The poll at 700 is late and moves the next one to 840.
  Cycles c;
  const std::vector<PadReading> up = {stick(0, 0.8f)};
  EXPECT_EQ(c.at(0, up), Actions{"up"});
  EXPECT_EQ(c.at(399, up), Actions{});
  EXPECT_EQ(c.at(400, up), Actions{"up"});  // due counts
  EXPECT_EQ(c.at(539, up), Actions{});
  EXPECT_EQ(c.at(540, up), Actions{"up"});
  // A late poll moves the schedule: the next repeat counts from this poll.
  EXPECT_EQ(c.at(700, up), Actions{"up"});
  EXPECT_EQ(c.at(839, up), Actions{});
  EXPECT_EQ(c.at(840, up), Actions{"up"});
}

TEST(PadRepeat, PressAndPollOfTheSameDpadGiveOneAction) {
  // The press makes right held with its repeat at 410; the same cycle's poll finds right already
  // held and adds nothing.
  Cycles c;
  EXPECT_EQ(c.at(10, {press(PadButton::dpad_right)}, {dpad({"right"})}), Actions{"right"});
  EXPECT_EQ(c.at(409, {dpad({"right"})}), Actions{});
  EXPECT_EQ(c.at(410, {dpad({"right"})}), Actions{"right"});
}

TEST(PadRepeat, TapReleasedBeforeThePollGivesOneAction) {
  Cycles c;
  // No D-pad button is down by the poll, so it finds nothing and ends the hold; only the press's
  // action is sent.
  EXPECT_EQ(c.at(0, {press(PadButton::dpad_up), release(PadButton::dpad_up)}, {dpad({})}),
            Actions{"up"});
  EXPECT_EQ(c.held(), std::nullopt);
  EXPECT_EQ(c.at(30, {dpad({})}), Actions{});
  EXPECT_EQ(c.at(500, {dpad({})}), Actions{});
  // A new tap soon after acts at once again.
  EXPECT_EQ(c.at(530, {press(PadButton::dpad_up)}, {dpad({})}), Actions{"up"});
}

TEST(PadRepeat, PressingDownWhileUpIsHeldSendsDownThenUp) {
  Cycles c;
  EXPECT_EQ(c.at(0, {press(PadButton::dpad_up)}, {dpad({"up"})}), Actions{"up"});
  // The down press acts and becomes held. The poll then prefers up by table order, which differs
  // from the held down, so up acts too and its repeat restarts at 200 + 400 = 600.
  EXPECT_EQ(c.at(200, {press(PadButton::dpad_down)}, {dpad({"up", "down"})}),
            (Actions{"down", "up"}));
  // "up" now repeats on a schedule that started over at that poll.
  EXPECT_EQ(c.at(599, {dpad({"up", "down"})}), Actions{});
  EXPECT_EQ(c.at(600, {dpad({"up", "down"})}), Actions{"up"});
}

TEST(PadRepeat, RepeatFollowsTheNameNotTheSource) {
  Cycles c;
  EXPECT_EQ(c.at(0, {press(PadButton::dpad_up)}, {dpad({"up"})}), Actions{"up"});
  // The stick's up matches the held name from the D-pad press, so the schedule due at 400
  // continues.
  EXPECT_EQ(c.at(200, {stick(0, 0.7f)}), Actions{});
  EXPECT_EQ(c.at(400, {stick(0, 0.7f)}), Actions{"up"});
}

TEST(PadRepeat, ButtonsDuringAHeldDirectionKeepItsSchedule) {
  Cycles c;
  EXPECT_EQ(c.at(0, {press(PadButton::dpad_left)}, {dpad({"left"})}), Actions{"left"});
  EXPECT_EQ(c.at(100, {press(PadButton::south)}, {dpad({"left"})}), Actions{"a"});
  // Event actions come before the poll, so b and start precede left's repeat due at 400.
  EXPECT_EQ(c.at(400, {press(PadButton::east), press(PadButton::start)}, {dpad({"left"})}),
            (Actions{"b", "start", "left"}));
  EXPECT_EQ(c.at(539, {press(PadButton::west)}, {dpad({"left"})}), Actions{"x"});
  // The next repeat is 400 + 140 = 540.
  EXPECT_EQ(c.at(540, {press(PadButton::north)}, {dpad({"left"})}), (Actions{"y", "left"}));
}

TEST(PadRepeat, StickHoldsDownToTheHoldThresholdAndThenStartsOver) {
  Cycles c;
  EXPECT_EQ(c.at(0, {stick(0, 0.59f)}), Actions{});
  EXPECT_EQ(c.at(30, {stick(0, 0.6f)}), Actions{"up"});
  // The own component 0.35 still holds up; the repeat from 30 is not due until 430.
  EXPECT_EQ(c.at(200, {stick(0.05f, 0.35f)}), Actions{});
  // 0.3 counts for the hold and 430 is due, so up repeats.
  EXPECT_EQ(c.at(430, {stick(0.05f, 0.3f)}), Actions{"up"});
  // 0.29 fails the hold and is below 0.6, so no direction remains.
  EXPECT_EQ(c.at(460, {stick(0.05f, 0.29f)}), Actions{});
  EXPECT_EQ(c.held(), std::nullopt);
  EXPECT_EQ(c.at(490, {stick(0, 0.5f)}), Actions{});  // no longer held, below 0.6
  EXPECT_EQ(c.at(520, {stick(0, 0.6f)}), Actions{"up"});
}

TEST(PadRepeat, HeldDirectionBeatsTheDominantAxisUntilItsComponentFalls) {
  Cycles c;
  EXPECT_EQ(c.at(0, {stick(0, 0.8f)}), Actions{"up"});
  // x dominates at 0.9, but the held up's own component 0.35 passes first.
  EXPECT_EQ(c.at(100, {stick(0.9f, 0.35f)}), Actions{});
  EXPECT_EQ(c.at(400, {stick(0.9f, 0.35f)}), Actions{"up"});
  // At 0.29 the hold fails, x gives right, and the change acts at once.
  EXPECT_EQ(c.at(430, {stick(0.9f, 0.29f)}), Actions{"right"});
  EXPECT_EQ(c.held(), "right");
}

TEST(PadRepeat, ANewDirectionStartsOver) {
  Cycles c;
  EXPECT_EQ(c.at(0, {stick(0.8f, 0)}), Actions{"right"});
  // (0.1, 0.9) reads up, a change from right, so its repeat falls at 300 + 400 = 700.
  EXPECT_EQ(c.at(300, {stick(0.1f, 0.9f)}), Actions{"up"});
  EXPECT_EQ(c.at(699, {stick(0.1f, 0.9f)}), Actions{});
  EXPECT_EQ(c.at(700, {stick(0.1f, 0.9f)}), Actions{"up"});
}

TEST(PadRepeat, ReleasesAndButtonsWithoutActionDoNothing) {
  Cycles c;
  EXPECT_EQ(c.at(0, {press(PadButton::dpad_down)}, {dpad({"down"})}), Actions{"down"});
  // A release, another kind of event and an unmapped button neither act nor touch the hold.
  EXPECT_EQ(c.at(100,
                 {release(PadButton::dpad_down), release(PadButton::south), PadEvent{},
                  press(PadButton::other), {PadEventKind::other, PadButton::south}},
                 {dpad({"down"})}),
            Actions{});
  // The hold survived those events, so its repeat from 0 falls due at 400.
  EXPECT_EQ(c.at(400, {dpad({"down"})}), Actions{"down"});
}

TEST(PadRepeat, ReadsTheClockOnceForEachDirectionPressOnly) {
  PadRepeat repeat;
  int reads = 0;
  const PadClock clock = [&] {
    ++reads;
    return PadTime{};
  };
  Actions pending;
  for (PadButton b : {PadButton::south, PadButton::east, PadButton::west, PadButton::north,
                      PadButton::start, PadButton::other}) {
    repeat.take_event(press(b), clock, pending);
  }
  // Presses without a direction never read the clock.
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(pending, (Actions{"a", "b", "x", "y", "start"}));
  EXPECT_EQ(repeat.held(), std::nullopt);
  repeat.take_event(press(PadButton::dpad_right), clock, pending);
  // A direction press reads the clock once to schedule its first repeat.
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(repeat.held(), "right");
}

}  // namespace
}  // namespace qn::pad
