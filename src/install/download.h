#pragma once
// The verified download of a build archive into the "downloads" folder of the data directory.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "install/progress.h"
#include "platform/http/http_client.h"
#include "platform/result.h"
#include "release/manifest.h"

namespace qn {

/// The local name of a download: the last normal component of the artifact's `file` (a trailing
/// "/" or "." skipped); nothing for an empty value, a lone "/" or ".", or a last component "..".
std::optional<std::string> download_file_name(std::string_view file);

/// Fetches `artifact` into "downloads" (through "{name}.part"), proves its byte count against
/// `size` and its SHA-256 against `sha256`, and returns the path of the verified download. A
/// file of that name already there with the right digest is used without a request. Reports go
/// to `on_progress` on the calling thread: "download" as the body arrives, one "verify" at its
/// end. Fails with one message text, e.g. "Download failed: {}" or "Download interrupted: {}".
Result<std::filesystem::path> download_artifact(const HttpClient& client, const Artifact& artifact,
                                                const std::function<void(const Progress&)>& on_progress);

}  // namespace qn
