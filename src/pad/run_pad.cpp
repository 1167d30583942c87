/*
 * Runs the shared gamepad loop over SDL devices, passing SDL's open error on as the loop's failure
 * and its device on as the abstract interface.
 */
#include "pad/run_pad.h"

#include <memory>

#include "pad/pad_loop.h"
#include "pad/sdl_pad_devices.h"

namespace qn {

void run_pad(Shell& shell, const std::atomic<bool>& game_running) {
  pad::run_pad_loop(shell, game_running, []() -> Result<std::unique_ptr<pad::PadDevices>> {
    auto devices = pad::SdlPadDevices::open();
    if (!devices) return fail(std::move(devices.error()));
    return std::unique_ptr<pad::PadDevices>(std::move(*devices));
  });
}

}  // namespace qn
