#include "pad/sdl_pad_devices.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <thread>

namespace qn::pad {
namespace {

/// How often a blocking wait looks for new input while a gamepad is connected. SDL's own timed
/// wait looks every millisecond, which costs the idle launcher more CPU than a gamepad needs;
/// looking at about the rate at which a USB gamepad reports adds less than a display frame to a
/// press. With no gamepad connected only an arrival can come, and the wait looks at its end.
constexpr std::chrono::milliseconds input_check_period{8};

/// An SDL axis value as -1.0 to 1.0 (SDL's range is one step longer on the negative side).
float unit_axis(Sint16 raw) {
  return std::clamp(static_cast<float>(raw) / 32767.0f, -1.0f, 1.0f);
}

}  // namespace

struct SdlPadDevices::Controllers {
  /// Open gamepads by instance id; SDL hands out ever-growing ids, so the map keeps them in the
  /// order in which they were connected.
  std::map<SDL_JoystickID, SDL_GameController*> by_id;
  /// Our button for each SDL button, found through the tables' mapping keys.
  std::array<PadButton, SDL_CONTROLLER_BUTTON_MAX> buttons{};
  /// The SDL button of each row of `direction_actions`.
  std::array<SDL_GameControllerButton, direction_actions.size()> dpad{};

  Controllers() {
    buttons.fill(PadButton::other);
    for (std::size_t i = 0; i < direction_actions.size(); ++i) {
      const std::string key(direction_actions[i].mapping_key);
      dpad[i] = SDL_GameControllerGetButtonFromString(key.c_str());
      if (dpad[i] != SDL_CONTROLLER_BUTTON_INVALID) buttons[dpad[i]] = direction_actions[i].button;
    }
    for (const ButtonRow& row : button_actions) {
      const std::string key(row.mapping_key);
      const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(key.c_str());
      if (b != SDL_CONTROLLER_BUTTON_INVALID) buttons[b] = row.button;
    }
  }

  void add(int device_index) {
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
    if (id < 0 || by_id.contains(id)) return;
    if (SDL_GameController* controller = SDL_GameControllerOpen(device_index)) {
      by_id.emplace(id, controller);
    }
  }

  void remove(SDL_JoystickID id) {
    const auto it = by_id.find(id);
    if (it == by_id.end()) return;
    SDL_GameControllerClose(it->second);
    by_id.erase(it);
  }

  PadButton button(Uint8 sdl_button) const {
    return sdl_button < buttons.size() ? buttons[sdl_button] : PadButton::other;
  }
};

Result<std::unique_ptr<SdlPadDevices>> SdlPadDevices::open() {
  // SDL must leave the launcher's signals alone, must deliver gamepad input although the
  // launcher's window is SDL's none, and must name face buttons by position, not by label.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  SDL_SetHintWithPriority(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0", SDL_HINT_OVERRIDE);
  // Starting the game-controller subsystem loads the built-in mappings and then the lines of
  // SDL_GAMECONTROLLERCONFIG.
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    std::string error = SDL_GetError();
    if (error.empty()) error = "SDL could not start its game-controller subsystem";
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
    return fail(std::move(error));
  }
  auto test_feed = TestPadFeed::open();
  auto controllers = std::make_unique<Controllers>();
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (SDL_IsGameController(i)) controllers->add(i);
  }
  std::unique_ptr<SdlPadDevices> devices(new SdlPadDevices(std::move(controllers)));
  devices->test_feed_ = std::move(test_feed);
  return devices;
}

SdlPadDevices::SdlPadDevices(std::unique_ptr<Controllers> controllers)
    : controllers_(std::move(controllers)) {}

SdlPadDevices::~SdlPadDevices() {
  test_feed_.reset();
  for (auto& [id, controller] : controllers_->by_id) SDL_GameControllerClose(controller);
  controllers_->by_id.clear();
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

std::optional<PadEvent> SdlPadDevices::next_event(bool wait, std::chrono::milliseconds timeout) {
  if (test_feed_) test_feed_->poll();
  SDL_Event event;
  // Each look pumps SDL, which brings the gamepads' held buttons and axes up to date.
  if (SDL_PollEvent(&event) == 0) {
    if (!wait) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
      const std::chrono::steady_clock::duration period =
          controllers_->by_id.empty() ? timeout : input_check_period;
      std::this_thread::sleep_for(std::min(left, period));
      if (test_feed_) test_feed_->poll();
      if (SDL_PollEvent(&event) != 0) break;
    }
  }
  switch (event.type) {
    case SDL_CONTROLLERDEVICEADDED:
      controllers_->add(event.cdevice.which);  // a device index
      return PadEvent{};
    case SDL_CONTROLLERDEVICEREMOVED:
      controllers_->remove(event.cdevice.which);  // an instance id
      return PadEvent{};
    case SDL_CONTROLLERBUTTONDOWN:
      return PadEvent{PadEventKind::button_press, controllers_->button(event.cbutton.button)};
    case SDL_CONTROLLERBUTTONUP:
      return PadEvent{PadEventKind::button_release, controllers_->button(event.cbutton.button)};
    default:
      return PadEvent{};
  }
}

void SdlPadDevices::read_pads(std::vector<PadReading>& out) {
  out.clear();
  for (const auto& [id, controller] : controllers_->by_id) {
    if (!SDL_GameControllerGetAttached(controller)) continue;
    PadReading reading;
    for (std::size_t i = 0; i < reading.dpad_held.size(); ++i) {
      const SDL_GameControllerButton b = controllers_->dpad[i];
      reading.dpad_held[i] = b != SDL_CONTROLLER_BUTTON_INVALID &&
                             SDL_GameControllerGetButton(controller, b) != 0;
    }
    // An unmapped axis reads 0; SDL's Y grows downwards.
    reading.x = unit_axis(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX));
    reading.y = -unit_axis(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY));
    out.push_back(reading);
  }
}

}  // namespace qn::pad
