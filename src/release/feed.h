#pragma once
#include <cstddef>
#include <string>

#include "platform/http/http_client.h"
#include "release/manifest.h"

namespace qn {

/// The built-in feed: "https://" + the product site's host + "/api/releases/latest".
std::string default_feed_url();

/// $QUOR_RELEASE_FEED unchanged when set and valid UTF-8, else the default; read at each call.
std::string feed_url();

/// The feed URL up to its first "/api/" (the whole URL when there is none).
std::string site_url();

/// The longest feed body read: a real manifest is a few KB; a longer body is malformed.
inline constexpr std::size_t kMaxFeedBodyBytes = 8 * 1024 * 1024;

/// Fetches and reads the current release. Fails with one of the four feed messages; a
/// body longer than kMaxFeedBodyBytes is malformed (read no further).
Result<Manifest> fetch_manifest(const HttpClient& client);

}  // namespace qn
