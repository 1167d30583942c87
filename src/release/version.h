#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "release/manifest.h"

namespace qn {

/// The platform key under which this build finds its game build.
inline constexpr std::string_view kPlatformKey = "macos-universal";

/// A version text split into its numbers and pre-release part.
struct ParsedVersion {
  std::vector<std::uint64_t> parts;        // never empty
  std::optional<std::string> pre_release;  // present exactly when the text holds a "-"
};

/// The number of one dot-separated piece: digits after at most one "+", else 0.
std::uint64_t next_version_part(std::string_view piece);

/// Parses a version text; never fails (what cannot be read counts as 0).
ParsedVersion parse_version(std::string_view text);

/// True when version `a` is newer than version `b`.
bool is_newer(std::string_view a, std::string_view b);

/// This platform's build in the manifest, or nullptr.
const Artifact* platform_build(const Manifest& manifest);

}  // namespace qn
