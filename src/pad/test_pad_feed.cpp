/*
 * Drives one virtual SDL game controller from a file that other code appends to. open attaches the
 * virtual device with every controller axis and button and opens it. SdlPadDevices::open calls it
 * after starting the game-controller subsystem and before listing the joysticks. Each poll reads
 * only the bytes added since the last call, cuts out complete lines and turns each into one or two
 * calls to set. set changes a virtual button and pumps SDL, so the change is queued for next_event
 * to pick up. The destructor closes the joystick before detaching the device.
 */
#include "pad/test_pad_feed.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace qn::pad {

std::unique_ptr<TestPadFeed> TestPadFeed::open() {
  const char* path = std::getenv(kTestPadFeedVariable);
  // An unset or empty variable gives no feed, so normal runs attach no virtual device.
  if (path == nullptr || *path == '\0') return nullptr;
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.vendor_id = 0x5155;  // our own test ids
  desc.product_id = 0x4e4c;
  desc.name = "test pad";
  // A negative result means SDL refused the device; then no feed is made and input comes only from
  // real gamepads.
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  if (index < 0) return nullptr;
  std::unique_ptr<TestPadFeed> feed(new TestPadFeed(path, index));
  feed->joystick_ = SDL_JoystickOpen(index);
  SDL_PumpEvents();
  return feed;
}

TestPadFeed::TestPadFeed(std::string path, int device_index) : path_(std::move(path)), device_index_(device_index) {}

TestPadFeed::~TestPadFeed() {
  if (joystick_ != nullptr) SDL_JoystickClose(static_cast<SDL_Joystick*>(joystick_));
  if (device_index_ >= 0) SDL_JoystickDetachVirtual(device_index_);
}

void TestPadFeed::set(const std::string& name, bool down) {
  static const std::map<std::string, SDL_GameControllerButton> buttons = {
      {"a", SDL_CONTROLLER_BUTTON_A},         {"b", SDL_CONTROLLER_BUTTON_B},
      {"x", SDL_CONTROLLER_BUTTON_X},         {"y", SDL_CONTROLLER_BUTTON_Y},
      {"start", SDL_CONTROLLER_BUTTON_START}, {"up", SDL_CONTROLLER_BUTTON_DPAD_UP},
      {"down", SDL_CONTROLLER_BUTTON_DPAD_DOWN}, {"left", SDL_CONTROLLER_BUTTON_DPAD_LEFT},
      {"right", SDL_CONTROLLER_BUTTON_DPAD_RIGHT}};
  const auto it = buttons.find(name);
  // Unknown names are dropped without effect, and so is every call when the joystick could not be
  // opened.
  if (it == buttons.end() || joystick_ == nullptr) return;
  SDL_JoystickSetVirtualButton(static_cast<SDL_Joystick*>(joystick_), it->second, down ? 1 : 0);
  // Pumping turns the new button state into a controller event at once, rather than at the next
  // poll of SDL.
  SDL_PumpEvents();
}

void TestPadFeed::poll() {
  std::FILE* file = std::fopen(path_.c_str(), "rb");
  if (file == nullptr) return;
  // The file is reopened on each poll, so it may appear after open. offset_ counts every byte
  // taken so far, so old lines are never replayed.
  std::fseek(file, offset_, SEEK_SET);
  char buffer[256];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    partial_.append(buffer, n);
    offset_ += static_cast<long>(n);
  }
  std::fclose(file);
  // Only lines ending in a newline are handled. For "press a\nrel" this handles "press a" and
  // keeps "rel" in partial_ until its newline arrives.
  for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
    const std::string line = partial_.substr(0, end);
    partial_.erase(0, end + 1);
    // "press a" holds the button and "release a" lets it go. A bare name gives a down and then an
    // up.
    if (line.starts_with("press ")) {
      set(line.substr(6), true);
    } else if (line.starts_with("release ")) {
      set(line.substr(8), false);
    } else {
      set(line, true);
      set(line, false);
    }
  }
}

}  // namespace qn::pad
