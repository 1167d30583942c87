#include "platform/http/http_client.h"

#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/http/certificate_names.h"
#include "platform/http/http_url.h"

namespace qn {
namespace {

// One request of a GET: the first, or one hop of its redirects.
struct Transfer {
  const HttpClient::HeadHandler* on_head = nullptr;
  const HttpClient::ChunkHandler* on_chunk = nullptr;
  CURL* easy = nullptr;
  long status = 0;
  std::optional<std::string> location;  // the first Location of the current header block
  std::optional<std::string> hop;       // the Location of an answer that is a hop (its body unread)
  bool head_delivered = false;
  bool stopped = false;                 // a handler asked to stop
  std::size_t after_body = 0;           // header bytes after the head: trailers
  std::string pending;                  // body bytes of the current socket read, handed over as one chunk
};

// Only these statuses, with a Location, are hops; every other answer (300 and 304 too) is final.
bool is_hop(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// What may follow the body (trailer lines) is bounded like a header block.
constexpr std::size_t kMaxAfterBody = 64 * 1024;

// Redirects followed in a row before a request fails.
constexpr int kMaxRedirects = 10;

bool starts_with_nocase(const char* data, std::size_t size, std::string_view prefix) {
  if (size < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(data[i])) != prefix[i]) return false;
  }
  return true;
}

// A header's value without the blanks around it and the line's end.
std::string header_value(const char* data, std::size_t size, std::size_t name_length) {
  std::string_view value(data + name_length, size - name_length);
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  return std::string(value);
}

std::string effective_url(CURL* easy) {
  char* url = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
  return url ? url_without_credentials(url) : std::string();
}

// Delivers the head of the final response once its header block has ended.
bool deliver_head(Transfer& t) {
  t.head_delivered = true;
  HttpHead head;
  head.status = t.status;
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    head.content_length = static_cast<std::uint64_t>(length);
  }
  head.url = effective_url(t.easy);
  if (!(*t.on_head)(head)) {
    t.stopped = true;
    return false;
  }
  return true;
}

// libcurl passes every header line here: those of interim 1xx answers, of a proxy's CONNECT
// answer, of the response, and after the body its trailers.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t.head_delivered) {
    t.after_body += n;
    return t.after_body > kMaxAfterBody ? 0 : n;
  }
  if (starts_with_nocase(data, n, "http/")) {
    t.location.reset();  // a new header block starts
  } else if (starts_with_nocase(data, n, "location:") && !t.location) {
    t.location = header_value(data, n, 9);
  } else if ((n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n')) {
    // The block has ended. Its status is that of the response; a proxy's CONNECT answer leaves it
    // at 0 (its code is the CONNECT code), and an interim answer is 1xx: neither is final.
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status == 0 || (status >= 100 && status < 200)) return n;
    t.status = status;
    if (is_hop(status) && t.location && !t.location->empty()) {
      t.hop = *t.location;
      return 0;  // not the answer: its body is never read
    }
    if (!deliver_head(t)) return 0;
  }
  return n;
}

// Hands the gathered bytes to the chunk handler; false when it asked to stop.
bool flush_chunk(Transfer& t) {
  if (t.pending.empty() || t.stopped) return !t.stopped;
  const bool go_on =
      (*t.on_chunk)(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(t.pending.data()), t.pending.size()));
  t.pending.clear();
  if (!go_on) t.stopped = true;
  return go_on;
}

constexpr std::size_t kMaxChunk = 512 * 1024;

// libcurl hands one socket read over in pieces of at most 16 KiB; they are gathered here and
// passed on as one chunk after each step of the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t.head_delivered) {
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.status);
    if (!deliver_head(t)) return 0;
  }
  t.pending.append(data, n);
  // A fast peer can fill many reads in one step: hand over at most kMaxChunk at a time so that
  // memory stays small whatever the body's size.
  if (t.pending.size() >= kMaxChunk && !flush_chunk(t)) return 0;
  return n;
}

// Runs the transfer step by step so that each socket read becomes one chunk.
CURLcode perform(CURL* easy, Transfer& t) {
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!multi) return CURLE_OUT_OF_MEMORY;
  curl_multi_add_handle(multi.get(), easy);
  CURLcode result = CURLE_OK;
  bool finished = false;
  while (!finished) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (!flush_chunk(t)) break;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        finished = true;
      }
    }
    if (!finished && running > 0) curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    if (running == 0 && !finished) finished = true;
  }
  curl_multi_remove_handle(multi.get(), easy);
  return result;
}

HttpError redirect_error(const std::string& url) {
  return HttpError{true, "error following redirect for url (" + url_without_credentials(url) + ")"};
}

HttpError error_for(const Transfer& t) {
  const std::string url = effective_url(t.easy);
  if (t.head_delivered) return HttpError{false, "error decoding response body for url (" + url + ")"};
  return HttpError{true, "error sending request for url (" + url + ")"};
}

// Where a hop from `from` leads: an http or https URL that does not hand https over to http.
std::expected<std::string, HttpError> next_hop(const std::string& from, const std::string& location) {
  std::optional<std::string> to = resolve_location(from, location);
  if (!to) return std::unexpected(redirect_error(from));
  const std::string scheme = url_scheme(*to);
  if (scheme != "http" && scheme != "https") return std::unexpected(redirect_error(*to));
  if (scheme == "http" && url_scheme(from) == "https") return std::unexpected(redirect_error(*to));
  return *to;
}

// One request, redirects not followed: a hop's target is left in `t`.
std::expected<void, HttpError> request(const HttpClientSettings& settings, const std::string& url, curl_slist* headers,
                                       const HttpClient::HeadHandler& on_head,
                                       const HttpClient::ChunkHandler& on_chunk, Transfer& t) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return std::unexpected(HttpError{true, "error sending request for url (" + url_without_credentials(url) + ")"});
  t.on_head = &on_head;
  t.on_chunk = &on_chunk;
  t.easy = easy.get();
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, settings.connect_timeout_seconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 0L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_USERAGENT, settings.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string shown = url_without_credentials(url);
  if (curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, require_subject_alt_names) != CURLE_OK) {
    return std::unexpected(HttpError{true, "error sending request for url (" + shown + ")"});  // fail closed
  }
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // Bodies arrive exactly as sent: no Accept-Encoding, no decoding.
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // Hand over what the socket has, up to 512 KiB per chunk: fewer calls for big downloads.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  const CURLcode code = perform(h, t);
  if (t.stopped || t.hop) return {};
  if (code != CURLE_OK) return std::unexpected(error_for(t));
  if (!t.head_delivered) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.status);
    deliver_head(t);
  }
  return {};
}

}  // namespace

Result<HttpClient> HttpClient::create(HttpClientSettings settings) {
  static std::once_flag once;
  static CURLcode init_result = CURLE_OK;
  std::call_once(once, [] { init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init_result != CURLE_OK) return fail(curl_easy_strerror(init_result));
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) return fail("no TLS support in libcurl");
  return HttpClient(std::move(settings));
}

std::expected<void, HttpError> HttpClient::get(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
    const HeadHandler& on_head, const ChunkHandler& on_chunk) const {
  if (auto checked = check_request_url(url); !checked) {
    return std::unexpected(HttpError{true, checked.error()});
  }
  struct curl_slist* list = curl_slist_append(nullptr, "Accept: */*");
  for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list, curl_slist_free_all);

  // Redirects are followed here rather than by libcurl, so that only the five redirect statuses
  // are hops and each hop's target is judged before it is asked.
  std::string current = url;
  for (int hops = 0;; ++hops) {
    Transfer t;
    auto result = request(settings_, current, header_list.get(), on_head, on_chunk, t);
    if (!result) return result;
    if (!t.hop) return {};
    if (hops == kMaxRedirects) return std::unexpected(redirect_error(current));
    auto next = next_hop(current, *t.hop);
    if (!next) return std::unexpected(next.error());
    current = std::move(*next);
  }
}

std::string http_status_error_text(long status, const std::string& url) {
  const char* kind = status < 500 ? "client" : "server";
  return std::string("HTTP status ") + kind + " error (" + std::to_string(status) + " " +
         http_reason_phrase(status) + ") for url (" + url + ")";
}

}  // namespace qn
