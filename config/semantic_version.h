#pragma once
// The launcher's own version as a semantic version (major.minor.patch[-pre][+build]).
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qn {

/// A parsed semantic version; empty `pre_release` / `build` mean none.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;

  bool operator==(const SemanticVersion&) const = default;
};

/// Parses "major.minor.patch" with an optional "-pre" and "+build"; fails with a description of
/// the first fault (empty or non-numeric part, leading zero, bad identifier, trailing text).
Result<SemanticVersion> semantic_version_parse(std::string_view text);

/// Writes major.minor.patch, then "-" and the pre-release and "+" and the build when present.
std::string semantic_version_text(const SemanticVersion& version);

}  // namespace qn
