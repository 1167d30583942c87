#pragma once
#include <string>

#include "install/progress.h"
#include "install/state.h"
#include "platform/http/http_client.h"
#include "release/manifest.h"

namespace qn {

/// The command line's progress callback: prints "{phase} ..." when the phase changes.
void print_stage(std::string& last_stage, const Progress& progress);

/// The second half of the command-line run: installs or updates the game from `manifest`.
/// Returns the exit code.
int run_cli_update(const HttpClient& client, const State& state, const Manifest& manifest);

}  // namespace qn
