// Credential stripping of URL texts: any text, no crash. The result never holds a user name or
// password as libcurl's URL parser reads it, stripping twice changes nothing, and a URL that
// parses keeps its scheme, host, port and path.
#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/http_client.h"

namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

UrlHandle parse(const std::string& text) {
  UrlHandle h(curl_url(), curl_url_cleanup);
  if (curl_url_set(h.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) h.reset();
  return h;
}

std::optional<std::string> part(CURLU* h, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(h, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  if (url.find('\0') != std::string::npos) return 0;  // environment values and URLs hold no NUL
  const std::string shown = qn::url_without_credentials(url);
  if (qn::url_without_credentials(shown) != shown) std::abort();
  if (UrlHandle after = parse(shown)) {
    if (part(after.get(), CURLUPART_USER) || part(after.get(), CURLUPART_PASSWORD)) std::abort();
  }
  if (UrlHandle before = parse(url)) {
    UrlHandle after = parse(shown);
    if (!after) std::abort();
    for (const CURLUPart which : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT, CURLUPART_PATH, CURLUPART_QUERY}) {
      if (part(before.get(), which) != part(after.get(), which)) std::abort();
    }
  }
  return 0;
}
