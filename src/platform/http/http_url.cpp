/*
 * Parses, checks and rewrites URLs through libcurl's URL API, each parse held in a handle that
 * frees itself. check_request_url admits only http or https URLs with a host, resolve_location
 * turns a redirect's Location into a full URL against its base, and url_scheme reports the scheme
 * in lower case. url_without_credentials works on the plain text instead of a parse, so it strips
 * "user:password@" even from text libcurl rejects. http_reason_phrase gives the phrase that status
 * error texts show beside the code.
 */
#include "platform/http/http_url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>

#include "platform/http/http_client.h"

namespace qn {
namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Any scheme is accepted here so that callers judge it themselves; a failed allocation or parse
// gives an empty handle, which every caller tests before use.
UrlHandle parse(const std::string& url) {
  UrlHandle h(curl_url(), curl_url_cleanup);
  if (!h) return h;
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME;
  if (curl_url_set(h.get(), CURLUPART_URL, url.c_str(), flags) != CURLUE_OK) h.reset();
  return h;
}

// An absent part and an unreadable one both come back empty, so callers cannot tell them apart;
// libcurl's copy is freed once it has been copied.
std::string part(CURLU* h, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(h, which, &value, 0) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// Where the authority (the part that may hold "user:password@") begins: after "scheme:" and the
// slashes that follow it. Text that cannot be parsed is read the same way, and when no scheme
// with slashes is found the text may begin with the authority itself ("user:pw@host/x").
std::size_t authority_start(std::string_view url) {
  // Spaces and control characters at the front are skipped before a scheme is looked for.
  std::size_t start = 0;
  while (start < url.size() && static_cast<unsigned char>(url[start]) <= 0x20) ++start;
  std::size_t i = start;  // libcurl takes any scheme character first, a digit or "-" too
  while (i < url.size() && is_scheme_char(url[i])) ++i;
  if (i < url.size() && url[i] == ':') {
    std::size_t after = i + 1;
    while (after < url.size() && url[after] == '/') ++after;
    if (after > i + 1) return after;
  }
  while (start < url.size() && url[start] == '/') ++start;
  return start;
}

// Schemes are lowered so that "HTTPS" compares equal to "https".
std::string lower_scheme(CURLU* h) {
  std::string scheme = part(h, CURLUPART_SCHEME);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

}  // namespace

std::string url_without_credentials(const std::string& url) {
  // Dropping "user:pw@" can join the slashes before and after it into a new authority
  // ("http:/@/u:p@h"): strip until nothing is left to strip.
  std::string shown = url;
  while (true) {
    const std::size_t start = authority_start(shown);
    const std::size_t end = std::min(shown.find_first_of("/?#", start), shown.size());
    const std::size_t at = end > start ? shown.rfind('@', end - 1) : std::string::npos;
    // When no '@' lies within the authority there is nothing left to strip; an '@' in the path,
    // query or fragment is kept.
    if (at == std::string::npos || at < start) return shown;
    shown.erase(start, at + 1 - start);
  }
}

// Text that does not parse gets a message without the URL; a parsed URL that is not http or https,
// or has no host, gets one naming it without credentials.
Status check_request_url(const std::string& url) {
  UrlHandle h = parse(url);
  if (!h) return fail("builder error");
  const std::string scheme = lower_scheme(h.get());
  if ((scheme != "http" && scheme != "https") || part(h.get(), CURLUPART_HOST).empty()) {
    return fail("builder error for url (" + url_without_credentials(url) + ")");
  }
  return {};
}

std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  UrlHandle h = parse(base);
  if (!h) return std::nullopt;
  // Spaces and other bytes a URL cannot hold are percent-encoded, as browsers do.
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;
  if (curl_url_set(h.get(), CURLUPART_URL, location.c_str(), flags) != CURLUE_OK) return std::nullopt;
  std::string resolved = part(h.get(), CURLUPART_URL);
  // Empty output counts as failure, so callers get either a full URL or nothing.
  if (resolved.empty()) return std::nullopt;
  return resolved;
}

// Unparsable text gives an empty scheme, which matches neither "http" nor "https".
std::string url_scheme(const std::string& url) {
  UrlHandle h = parse(url);
  return h ? lower_scheme(h.get()) : std::string();
}

// Codes that are not listed, such as 306, give "<unknown status code>".
std::string http_reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace qn
