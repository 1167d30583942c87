/*
 * Resolves where the release feed lives, then downloads and reads its manifest. feed_url rereads
 * the environment on each call, and site_url derives from it. fetch_manifest streams the body
 * through a head callback and a chunk callback that share status, body and too_long, then maps the
 * outcome to fixed messages.
 */
#include "release/feed.h"

#include <cstdlib>

#include "platform/text/utf8.h"

#ifndef QN_SITE_HOST
#error "QN_SITE_HOST must name the product site's host"
#endif

namespace qn {

std::string default_feed_url() { return std::string("https://") + QN_SITE_HOST + "/api/releases/latest"; }

std::string feed_url() {
  const char* value = std::getenv("QUOR_RELEASE_FEED");
  // A variable that is set but empty is valid UTF-8, so it is returned as the empty string rather
  // than the default.
  if (value != nullptr && is_valid_utf8(value)) return value;
  return default_feed_url();
}

std::string site_url() {
  const std::string feed = feed_url();
  const auto at = feed.find("/api/");
  return at == std::string::npos ? feed : feed.substr(0, at);
}

Result<Manifest> fetch_manifest(const HttpClient& client) {
  const std::string url = feed_url();
  long status = 0;
  std::string body;
  bool too_long = false;
  auto sent = client.get(
      url, {{"Cache-Control", "no-cache"}},
      [&](const HttpHead& head) {
        status = head.status;
        if (status < 200 || status > 299) return false;
        if (head.content_length) {
          too_long = *head.content_length > kMaxFeedBodyBytes;
          if (!too_long) body.reserve(*head.content_length);
        }
        return !too_long;
      },
      [&](std::span<const std::uint8_t> chunk) {
        // Compared by subtraction so the sum can't overflow; body.size() never exceeds the limit,
        // so the subtraction can't wrap.
        if (chunk.size() > kMaxFeedBodyBytes - body.size()) {
          too_long = true;
          return false;
        }
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return true;
      });
  const std::string malformed = "The release manifest is malformed (error decoding response body)";
  // Checked before sent, so an over-long body always gives the malformed message whatever the
  // client reports.
  if (too_long) return fail(malformed);
  if (!sent) {
    if (sent.error().before_head) return fail("Couldn't reach the release server (" + sent.error().text + ")");
    return fail(malformed);
  }
  // 404 is tested before the general range so it gets its own message.
  if (status == 404) return fail("No release has been published yet");
  if (status < 200 || status > 299) {
    return fail("The release server answered " + std::to_string(status) + " " + http_reason_phrase(status));
  }
  auto manifest = read_manifest(body);
  if (!manifest) return fail(malformed);
  return manifest;
}

}  // namespace qn
