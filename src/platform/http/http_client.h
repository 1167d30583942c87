#pragma once
// The launcher's HTTP client: libcurl behind a small interface. One client is shared by
// concurrent requests (each request uses its own easy handle).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace qn {

/// What the launcher sets on its client; everything else is the client's fixed default.
struct HttpClientSettings {
  std::string user_agent;
  long connect_timeout_seconds = 15;
};

/// The head of the final response (after redirects): the answer whose body is read.
struct HttpHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // exact declared body length, if any
  std::string url;                               // the URL that answered, without credentials
};

/// A failure of a request: `before_head` tells a request that got no response (connect, TLS,
/// redirect, bad URL) from one whose body broke off after the head had arrived.
struct HttpError {
  bool before_head = true;
  std::string text;  // the client's error text, e.g. "error sending request for url (...)"
};

class HttpClient {
 public:
  /// Builds a client; fails with a description when libcurl cannot be set up.
  static Result<HttpClient> create(HttpClientSettings settings);

  /// Called once with the final response head; return false to stop (no body is read then).
  using HeadHandler = std::function<bool(const HttpHead&)>;
  /// Called for each body chunk in arrival order; return false to stop the transfer.
  using ChunkHandler = std::function<bool(std::span<const std::uint8_t>)>;

  /// GET `url` with extra request headers, streaming the body. Follows 301, 302, 303, 307 and 308
  /// with a Location (at most 10 in a row, never from https to http); every other answer is the
  /// final one. Stopping from a handler is not an error: the call then returns success. Blocks
  /// the calling thread.
  std::expected<void, HttpError> get(const std::string& url,
                                     const std::vector<std::pair<std::string, std::string>>& headers,
                                     const HeadHandler& on_head, const ChunkHandler& on_chunk) const;

  const HttpClientSettings& settings() const { return settings_; }

 private:
  explicit HttpClient(HttpClientSettings settings) : settings_(std::move(settings)) {}
  HttpClientSettings settings_;
};

/// The standard reason phrase of a status code, or "<unknown status code>".
std::string http_reason_phrase(long status);

/// The text for a refused status (400 to 599): names the status and the URL.
std::string http_status_error_text(long status, const std::string& url);

/// `url` written without any user name or password; unparsable text comes back unchanged.
std::string url_without_credentials(const std::string& url);

}  // namespace qn
