#pragma once
// Answers the page's requests from the asset table: which file a path resolves to, its content
// type, and the policy header of HTML pages. Free of any toolkit, so tests run it directly.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/shell/asset_table.h"

namespace qn {

/// One answered request.
struct AssetResponse {
  std::string path;  // the table path that was served, "/" first
  std::vector<std::uint8_t> body;
  std::vector<std::pair<std::string, std::string>> headers;  // every header of the response
};

/// Serves `request_path` (the URL's path, already percent-decoded): the first of the path, the
/// path + ".html", the path + "/index.html" and "index.html" that the table has (an empty path
/// means "index.html"). HTML responses carry `policy` with the page's hashes added. None when
/// the table has none of them.
std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view policy, std::string_view request_path);

/// The content type of a file, from its name and, for unknown names, its first bytes.
std::string content_type_for(std::string_view path, std::span<const std::uint8_t> bytes);

/// `policy` with `sources` added to its script sources: appended to its script-src directive,
/// or, when it has none, in a new script-src directive that starts from default-src's sources.
std::string policy_with_script_sources(std::string_view policy, const std::vector<std::string>& sources);

/// Decodes %XX escapes of a URL path; a malformed escape stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace qn
