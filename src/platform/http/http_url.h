#pragma once
#include <optional>
#include <string>

#include "platform/result.h"

namespace qn {

/// Accepts a URL that can be sent: it parses, its scheme is http or https and it has a host.
/// Fails with "builder error" or "builder error for url ({})".
Status check_request_url(const std::string& url);

/// The absolute URL a Location value points to, read relative to `base`; none when it cannot be
/// parsed. Any scheme is kept, so the caller can refuse it by name.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location);

/// The URL's scheme in lower case; empty when the URL cannot be parsed.
std::string url_scheme(const std::string& url);

}  // namespace qn
