#pragma once
#include "platform/http/http_client.h"

namespace qn {

/// The command-line mode: prints the status report and, with `update`, installs or updates the
/// game. Returns the process exit code (0 or 1); every failure becomes an "error: {}" line.
int run_cli(const HttpClient& client, bool update);

}  // namespace qn
