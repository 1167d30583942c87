// The gamepad cycle over SDL's game controllers, driven by SDL virtual devices.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pad/pad_loop.h"
#include "pad/sdl_pad_devices.h"
#include "support/recording_shell.h"
#include "virtual_pad.h"

namespace qn::pad {
namespace {

using Payloads = std::vector<std::string>;
using qn::testing::VirtualPad;

// Each test opens SdlPadDevices and drives a PadLoop by hand over them, the recording shell and
// the game_running flag. It then compares the payloads that each batch of cycles sent.
class PadSdlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // setenv persists for the whole process, so the mapping set by one test is cleared before the
    // next test opens its devices.
    unsetenv("SDL_GAMECONTROLLERCONFIG");
    open_devices();
  }

  void open_devices() {
    // The loop holds a reference to *devices, so it is destroyed before them.
    loop.reset();
    devices.reset();
    auto opened = SdlPadDevices::open();
    // An ASSERT in this helper returns only from the helper; the calling test goes on running.
    ASSERT_TRUE(opened) << opened.error();
    devices = std::move(*opened);
    // The loop gets the real steady clock, so tests that expect a single action over several
    // cycles rely on those cycles finishing before a repeat is due.
    loop.emplace(*devices, [] { return std::chrono::steady_clock::now(); }, shell, game_running);
  }

  /// Runs `n` cycles and takes what they sent.
  Payloads cycles(int n = 1) {
    // take_payloads clears the record, so each call sees only what its own cycles sent.
    for (int i = 0; i < n; ++i) loop->run_cycle();
    return shell.take_payloads();
  }

  /// Plugs in a virtual game controller and lets a cycle take its arrival.
  VirtualPad connect(std::uint16_t product_id) {
    // The cycle that takes the arrival must itself send nothing.
    VirtualPad pad = VirtualPad::controller(product_id);
    EXPECT_TRUE(pad.attached()) << pad.error();
    EXPECT_EQ(cycles(), Payloads{});
    return pad;
  }

  // Counts the readings that read_pads fills in. The tests use it as the number of open gamepads.
  std::size_t connected() {
    std::vector<PadReading> readings;
    devices->read_pads(readings);
    return readings.size();
  }

  test::RecordingShell shell;
  std::atomic<bool> game_running{false};
  std::unique_ptr<SdlPadDevices> devices;
  std::optional<PadLoop> loop;
};

// A tap is pressed and released before the cycle runs, and it still yields one JSON-string
// payload.
TEST_F(PadSdlTest, FaceButtonsAndStartActByPosition) {
  VirtualPad pad = connect(0x0001);
  ASSERT_EQ(connected(), 1u);
  const struct {
    SDL_GameControllerButton button;
    const char* payload;
  } rows[] = {
      {SDL_CONTROLLER_BUTTON_A, "\"a\""},         {SDL_CONTROLLER_BUTTON_B, "\"b\""},
      {SDL_CONTROLLER_BUTTON_X, "\"x\""},         {SDL_CONTROLLER_BUTTON_Y, "\"y\""},
      {SDL_CONTROLLER_BUTTON_START, "\"start\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.payload);
    pad.tap(row.button);
    EXPECT_EQ(cycles(), Payloads{row.payload});
  }
  // A button held across cycles acts once.
  pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
  EXPECT_EQ(cycles(3), Payloads{"\"a\""});
  pad.set_button(SDL_CONTROLLER_BUTTON_A, false);
  EXPECT_EQ(cycles(), Payloads{});
  EXPECT_EQ(shell.events(), std::vector<test::RecordingShell::Event>{});
}

// The test starts the joystick subsystem itself so that it can attach a pad before any devices
// exist. The SDL_QuitSubSystem at the end pairs with this call.
TEST_F(PadSdlTest, GamepadsConnectedBeforeTheStartAreReadyAtOnce) {
  loop.reset();
  devices.reset();
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
  {
    // The pad sits in an inner scope so that it is detached before the test's own subsystem quit.
    VirtualPad pad = VirtualPad::controller(0x0004);
    ASSERT_TRUE(pad.attached()) << pad.error();
    open_devices();
    EXPECT_EQ(connected(), 1u);
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, -0.8);
    EXPECT_EQ(cycles(), Payloads{"\"left\""});
    // The arrival event is taken during the cycle, and the already open pad is not counted twice.
    EXPECT_EQ(connected(), 1u);  // its arrival, taken now, adds nothing
  }
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

TEST_F(PadSdlTest, DpadAndLeftStickGiveDirections) {
  VirtualPad pad = connect(0x0002);

  // A tap taken before the poll, and a held D-pad, each act once before their repeat is due.
  pad.tap(SDL_CONTROLLER_BUTTON_DPAD_UP);
  // Two cycles, yet only one "up", even though the press was already over before the first poll.
  EXPECT_EQ(cycles(2), Payloads{"\"up\""});
  pad.set_button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
  EXPECT_EQ(cycles(2), Payloads{"\"right\""});
  pad.set_button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
  EXPECT_EQ(cycles(), Payloads{});

  // SDL's Y grows downwards; a push away from the player is "up".
  const struct {
    SDL_GameControllerAxis axis;
    double value;
    const char* payload;
  } rows[] = {
      {SDL_CONTROLLER_AXIS_LEFTX, 0.7, "\"right\""}, {SDL_CONTROLLER_AXIS_LEFTX, -0.7, "\"left\""},
      {SDL_CONTROLLER_AXIS_LEFTY, -0.7, "\"up\""},   {SDL_CONTROLLER_AXIS_LEFTY, 0.7, "\"down\""},
      {SDL_CONTROLLER_AXIS_LEFTX, 1.0, "\"right\""}, {SDL_CONTROLLER_AXIS_LEFTY, -1.0, "\"up\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.payload);
    // set_axis scales by 32767, so 0.7 becomes 22936, and -1.0 becomes -32767.
    pad.set_axis(row.axis, row.value);
    EXPECT_EQ(cycles(), Payloads{row.payload});
    pad.set_axis(row.axis, 0.0);
    EXPECT_EQ(cycles(), Payloads{});
  }
  // 0.55 (18021) sends nothing, so the stick's threshold lies above 0.55 and at or below the 0.7
  // of the rows above.
  pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 0.55);
  EXPECT_EQ(cycles(2), Payloads{});
}

// None of these buttons or axes send anything. The final tap of A shows that they did not leave
// the pad muted.
TEST_F(PadSdlTest, OtherButtonsTriggersAndTheRightStickSendNothing) {
  VirtualPad pad = connect(0x0003);
  for (SDL_GameControllerButton b :
       {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_GUIDE, SDL_CONTROLLER_BUTTON_LEFTSTICK,
        SDL_CONTROLLER_BUTTON_RIGHTSTICK, SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
        SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, SDL_CONTROLLER_BUTTON_MISC1,
        SDL_CONTROLLER_BUTTON_PADDLE1, SDL_CONTROLLER_BUTTON_PADDLE2,
        SDL_CONTROLLER_BUTTON_PADDLE3, SDL_CONTROLLER_BUTTON_PADDLE4,
        SDL_CONTROLLER_BUTTON_TOUCHPAD}) {
    SCOPED_TRACE(SDL_GameControllerGetStringForButton(b));
    pad.set_button(b, true);
    EXPECT_EQ(cycles(), Payloads{});
    pad.set_button(b, false);
  }
  for (SDL_GameControllerAxis a : {SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY,
                                   SDL_CONTROLLER_AXIS_TRIGGERLEFT,
                                   SDL_CONTROLLER_AXIS_TRIGGERRIGHT}) {
    SCOPED_TRACE(SDL_GameControllerGetStringForAxis(a));
    pad.set_axis(a, 1.0);
    EXPECT_EQ(cycles(), Payloads{});
    pad.set_axis(a, -1.0);
    EXPECT_EQ(cycles(), Payloads{});
    pad.set_axis(a, 0.0);
  }
  // The gamepad itself still acts.
  pad.tap(SDL_CONTROLLER_BUTTON_A);
  EXPECT_EQ(cycles(), Payloads{"\"a\""});
}

// The rows pin down the choice rule: the stronger deflection wins (0.9 over 0.7), a tie goes to
// the pad connected first, and a D-pad beats even a fully pushed stick.
TEST_F(PadSdlTest, TwoGamepadsArePolledInConnectionOrder) {
  VirtualPad first = connect(0x0011);
  VirtualPad second = connect(0x0012);
  ASSERT_EQ(connected(), 2u);
  // Releases both pads, and the cycle for the release must send nothing.
  auto centre = [&] {
    for (VirtualPad* pad : {&first, &second}) {
      pad->set_axis(SDL_CONTROLLER_AXIS_LEFTX, 0.0);
      pad->set_axis(SDL_CONTROLLER_AXIS_LEFTY, 0.0);
      pad->set_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
    }
    EXPECT_EQ(cycles(), Payloads{});
  };

  first.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 0.7);
  second.set_axis(SDL_CONTROLLER_AXIS_LEFTY, -0.9);
  EXPECT_EQ(cycles(), Payloads{"\"up\""});  // the stronger stick
  centre();

  first.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 0.8);
  second.set_axis(SDL_CONTROLLER_AXIS_LEFTY, -0.8);
  EXPECT_EQ(cycles(), Payloads{"\"right\""});  // equal: the first connected
  centre();

  first.set_axis(SDL_CONTROLLER_AXIS_LEFTY, -0.8);
  second.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 0.8);
  EXPECT_EQ(cycles(), Payloads{"\"up\""});
  centre();

  first.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 1.0);
  second.set_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
  EXPECT_EQ(cycles(), (Payloads{"\"down\""}));  // the second's D-pad beats the first's stick
  centre();
}

TEST_F(PadSdlTest, UnpluggingAGamepadEndsItsDirection) {
  std::optional<VirtualPad> pad = connect(0x0021);
  pad->set_button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
  EXPECT_EQ(cycles(), Payloads{"\"left\""});
  // Resetting the optional runs the VirtualPad destructor, which detaches the device.
  pad.reset();
  EXPECT_EQ(cycles(), Payloads{});
  EXPECT_EQ(connected(), 0u);

  // A gamepad plugged in afterwards starts afresh.
  VirtualPad other = connect(0x0022);
  other.set_axis(SDL_CONTROLLER_AXIS_LEFTX, -0.9);
  // The same direction acts at once on the new pad, so the held "left" of the unplugged one was
  // not kept.
  EXPECT_EQ(cycles(), Payloads{"\"left\""});
}

// Start and the stick are lost while the game runs. Afterwards B acts, but the stick's "down" does
// not, because it already counts as held rather than newly pushed.
TEST_F(PadSdlTest, NothingIsSentWhileTheGameRuns) {
  VirtualPad pad = connect(0x0031);
  game_running = true;
  pad.tap(SDL_CONTROLLER_BUTTON_START);
  pad.set_axis(SDL_CONTROLLER_AXIS_LEFTY, 0.9);
  EXPECT_EQ(cycles(2), Payloads{});
  game_running = false;
  pad.tap(SDL_CONTROLLER_BUTTON_B);
  EXPECT_EQ(cycles(), Payloads{"\"b\""});  // the stick's "down" is held already
}

TEST_F(PadSdlTest, MappingLineInTheEnvironmentMapsAPlainJoystick) {
  // Without a mapping a plain joystick is no gamepad.
  std::string guid;
  {
    VirtualPad stick = VirtualPad::plain_joystick(0x0041);
    ASSERT_TRUE(stick.attached()) << stick.error();
    EXPECT_EQ(cycles(), Payloads{});
    EXPECT_EQ(connected(), 0u);
    stick.tap(0);
    EXPECT_EQ(cycles(), Payloads{});
    // Read before the scope ends, since the stick is detached at the closing brace.
    guid = stick.mapping_guid();
  }

  // SDL mapping line: the GUID, a name, then buttons b0 to b3 as start, x, a and b. Hat bits 1, 2,
  // 4 and 8 become the D-pad (up, right, down, left), and axes 0 and 1 become the left stick.
  const std::string mapping = guid +
                              ",Test Mapped Stick,a:b2,b:b3,x:b1,start:b0,dpup:h0.1,dpright:h0.2,"
                              "dpdown:h0.4,dpleft:h0.8,leftx:a0,lefty:a1,";
  // The variable is set before open_devices, so the reopened devices and the stick plugged in
  // after them see the mapping.
  setenv("SDL_GAMECONTROLLERCONFIG", mapping.c_str(), 1);
  open_devices();
  VirtualPad stick = VirtualPad::plain_joystick(0x0041);
  ASSERT_TRUE(stick.attached()) << stick.error();
  EXPECT_EQ(cycles(), Payloads{});
  ASSERT_EQ(connected(), 1u);

  stick.tap(2);
  EXPECT_EQ(cycles(), Payloads{"\"a\""});
  stick.tap(0);
  EXPECT_EQ(cycles(), Payloads{"\"start\""});
  stick.tap(3);
  EXPECT_EQ(cycles(), Payloads{"\"b\""});
  // The hat becomes the D-pad.
  stick.set_hat(0, SDL_HAT_DOWN);
  EXPECT_EQ(cycles(), Payloads{"\"down\""});
  stick.set_hat(0, SDL_HAT_CENTERED);
  EXPECT_EQ(cycles(), Payloads{});
  // Axis 1 at -0.8 is mapped to lefty, so it reads as "up".
  stick.set_axis(1, -0.8);  // its Y axis grows downwards, as SDL's does
  EXPECT_EQ(cycles(), Payloads{"\"up\""});
}

}  // namespace
}  // namespace qn::pad
