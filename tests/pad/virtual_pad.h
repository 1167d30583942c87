#pragma once
// SDL virtual joysticks for tests: a full game controller, or a plain joystick that only a
// mapping line makes a game controller. Every change is pumped into SDL at once, as a device
// would deliver it.
#include <SDL.h>

#include <cstdint>
#include <string>

namespace qn::testing {

class VirtualPad {
 public:
  /// A virtual game controller with every standard button and axis.
  static VirtualPad controller(std::uint16_t product_id, const char* name = "Test Pad") {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.vendor_id = test_vendor_id;
    desc.product_id = product_id;
    desc.name = name;
    return VirtualPad(desc);
  }

  /// A plain virtual joystick with two axes, four buttons and one hat.
  static VirtualPad plain_joystick(std::uint16_t product_id, const char* name = "Test Stick") {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = 2;
    desc.nbuttons = 4;
    desc.nhats = 1;
    desc.vendor_id = test_vendor_id;
    desc.product_id = product_id;
    desc.name = name;
    return VirtualPad(desc);
  }

  VirtualPad(VirtualPad&& other) noexcept
      : device_index_(other.device_index_), joystick_(other.joystick_) {
    other.joystick_ = nullptr;
  }
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;
  ~VirtualPad() { detach(); }

  bool attached() const { return joystick_ != nullptr; }
  std::string error() const { return error_; }

  /// Unplugs the device.
  void detach() {
    if (!joystick_) return;
    const SDL_JoystickID id = SDL_JoystickInstanceID(joystick_);
    SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (SDL_JoystickGetDeviceInstanceID(i) == id) {
        SDL_JoystickDetachVirtual(i);
        break;
      }
    }
    SDL_PumpEvents();
  }

  void set_button(int button, bool down) {
    SDL_JoystickSetVirtualButton(joystick_, button, down ? 1 : 0);
    SDL_PumpEvents();
  }
  /// A short press: down and up again, each delivered.
  void tap(int button) {
    set_button(button, true);
    set_button(button, false);
  }
  /// Sets an axis from -1.0 to 1.0 in SDL's own sense (Y grows downwards).
  void set_axis(int axis, double value) {
    SDL_JoystickSetVirtualAxis(joystick_, axis, static_cast<Sint16>(value * 32767.0));
    SDL_PumpEvents();
  }
  void set_hat(int hat, Uint8 value) {
    SDL_JoystickSetVirtualHat(joystick_, hat, value);
    SDL_PumpEvents();
  }

  /// The device's GUID as a mapping line names it: its CRC bytes zeroed, so that the line matches
  /// whatever name CRC SDL computes.
  std::string mapping_guid() const {
    SDL_JoystickGUID guid = SDL_JoystickGetGUID(joystick_);
    guid.data[2] = 0;
    guid.data[3] = 0;
    char text[33];
    SDL_JoystickGetGUIDString(guid, text, sizeof text);
    return text;
  }

  static constexpr std::uint16_t test_vendor_id = 0x7e57;

 private:
  explicit VirtualPad(const SDL_VirtualJoystickDesc& desc) {
    device_index_ = SDL_JoystickAttachVirtualEx(&desc);
    if (device_index_ < 0) {
      error_ = SDL_GetError();
      return;
    }
    joystick_ = SDL_JoystickOpen(device_index_);
    if (!joystick_) error_ = SDL_GetError();
    SDL_PumpEvents();
  }

  int device_index_ = -1;
  SDL_Joystick* joystick_ = nullptr;
  std::string error_;
};

}  // namespace qn::testing
