#pragma once
// The release feed's records.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qn {

/// One downloadable file of a release.
struct Artifact {
  std::string file;    // name or relative path; its last component names the local download
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;  // hexadecimal text, compared without regard to ASCII case
};

/// Artifacts by key (a platform key for builds). Each key once; order carries no meaning.
using ArtifactMap = std::map<std::string, Artifact>;

/// A release of the launcher itself.
struct LauncherRelease {
  std::string version;
  ArtifactMap files;
};

/// The current release as the feed publishes it.
struct Manifest {
  std::string version;
  std::optional<std::string> commit;
  std::optional<std::string> published_at;
  ArtifactMap game;
  std::optional<LauncherRelease> launcher;
};

/// Reads a Manifest from a feed body by the strict reading rules; fails with the reader's
/// detail (callers show only their fixed message).
Result<Manifest> read_manifest(std::string_view body);

}  // namespace qn
