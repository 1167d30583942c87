#pragma once
#include <string>

#include "platform/result.h"

namespace qn {

/// Accepts a URL that can be sent: it parses, its scheme is http or https and it has a host.
/// Fails with "builder error" or "builder error for url ({})".
Status check_request_url(const std::string& url);

}  // namespace qn
