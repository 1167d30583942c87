/*
 * Resolves a request path against the asset table, picks a content type from the file name or its
 * leading bytes, and, for HTML, builds a policy header whose script sources include the page's
 * hashes from the table. serve_asset drives the rest: it tries fallback names in order and decodes
 * the first hit through asset_get. It then calls content_type_for and, for HTML,
 * policy_with_script_sources.
 */
#include "platform/shell/asset_server.h"

#include <array>

#include "platform/text/utf8.h"

namespace qn {
namespace {

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char a = text[text.size() - suffix.size() + i];
    // Only the text is lowered, so every suffix passed in must already be lowercase; '/PHOTO.JPG'
    // then matches '.jpg'.
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != suffix[i]) return false;
  }
  return true;
}

bool starts_with_bytes(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  if (bytes.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (bytes[i] != static_cast<std::uint8_t>(prefix[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string content_type_for(std::string_view path, std::span<const std::uint8_t> bytes) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kByName = {{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto& [suffix, type] : kByName) {
    if (ends_with_ci(path, suffix)) return std::string(type);
  }
  if (starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with_bytes(bytes, "\xff\xd8\xff")) return "image/jpeg";
  if (starts_with_bytes(bytes, "wOF2")) return "font/woff2";
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Only the first 64 bytes are lowered and trimmed, so '  <!DOCTYPE html>' matches, but markup
  // that comes after other leading text does not.
  std::string head(text.substr(0, 64));
  for (char& c : head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (trim(head).starts_with("<!doctype html") || trim(head).starts_with("<html")) return "text/html; charset=utf-8";
  if (is_valid_utf8(text)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::string policy_with_script_sources(std::string_view policy, const std::vector<std::string>& sources) {
  if (sources.empty()) return std::string(policy);
  std::vector<std::string> directives;
  std::size_t start = 0;
  // Using <= takes the piece after the last ';' too; empty pieces are dropped, so 'a; ; b;' yields
  // 'a' and 'b'.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view d = trim(policy.substr(start, end - start));
    if (!d.empty()) directives.emplace_back(d);
    start = end + 1;
  }
  auto name_of = [](std::string_view d) { return d.substr(0, d.find(' ')); };
  std::string extra;
  for (const std::string& s : sources) extra += " " + s;
  bool added = false;
  // Every script-src directive present gets the sources, not just the first.
  for (std::string& d : directives) {
    if (name_of(d) == "script-src") {
      d += extra;
      added = true;
    }
  }
  if (!added) {
    std::string base = "'self'";
    for (const std::string& d : directives) {
      // Skips the 11 characters of 'default-src' and keeps its sources; with several, the last one
      // wins, and a bare 'default-src' leaves the base empty.
      if (name_of(d) == "default-src") base = std::string(trim(std::string_view(d).substr(11)));
    }
    directives.push_back("script-src " + base + extra);
  }
  std::string out;
  // Rejoins the pieces with '; ', so the result's spacing is the same whatever the input used.
  for (const std::string& d : directives) out += (out.empty() ? "" : "; ") + d;
  return out;
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the '%': '/%4' and a trailing '%' are copied unchanged,
    // as are non-hex pairs like '%zz'; '%41' becomes 'A'.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view policy, std::string_view request_path) {
  std::string key(request_path.starts_with('/') ? request_path.substr(1) : request_path);
  // Only one leading '/' is removed; an empty key means the entry page.
  if (key.empty()) key = "index.html";
  // Putting 'index.html' last makes the entry page the answer for any unknown path, so nothing is
  // returned only when the table lacks it. For an empty request the first candidate is already
  // 'index.html'.
  const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html", "index.html"};
  for (const std::string& candidate : candidates) {
    auto bytes = asset_get(table, candidate);
    if (!bytes) continue;
    AssetResponse response;
    response.path = "/" + candidate;
    response.headers.emplace_back("Content-Type", content_type_for(candidate, *bytes));
    // Case-sensitive and on '.html' only, so a page served under '.htm' gets no policy header; the
    // hashes are looked up by the path with its leading '/'.
    if (response.path.ends_with(".html")) {
      response.headers.emplace_back("Content-Security-Policy",
                                    policy_with_script_sources(policy, asset_csp_hashes(table, response.path)));
    }
    response.body = std::move(*bytes);
    return response;
  }
  return std::nullopt;
}

}  // namespace qn
