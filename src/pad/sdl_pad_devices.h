#pragma once
// The gamepad library on SDL2's game-controller API (no SDL video): SDL's built-in mapping
// database plus the lines of SDL_GAMECONTROLLERCONFIG, buttons named by position, Y turned to
// point upwards, gamepads in the order in which they were connected.
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "pad/pad_devices.h"
#include "platform/result.h"

#include "pad/test_pad_feed.h"

namespace qn::pad {

/// SDL's game controllers as `PadDevices`. SDL's state is global: keep one instance at a time,
/// and use it only on the thread that opened it.
class SdlPadDevices final : public PadDevices {
 public:
  /// Starts SDL's game-controller subsystem on the calling thread and opens the gamepads already
  /// connected; SDL's error text when it cannot start.
  static Result<std::unique_ptr<SdlPadDevices>> open();

  /// Closes the gamepads and shuts the subsystem down again.
  ~SdlPadDevices() override;

  SdlPadDevices(const SdlPadDevices&) = delete;
  SdlPadDevices& operator=(const SdlPadDevices&) = delete;

  std::optional<PadEvent> next_event(bool wait, std::chrono::milliseconds timeout) override;
  void read_pads(std::vector<PadReading>& out) override;

 private:
  struct Controllers;
  explicit SdlPadDevices(std::unique_ptr<Controllers> controllers);
  std::unique_ptr<Controllers> controllers_;
  std::unique_ptr<TestPadFeed> test_feed_;  // tests only; nullptr in normal use
};

}  // namespace qn::pad
