/*
 * Serves HTTP/1.1 on loopback for tests, one request per connection. The constructor starts an
 * acceptor thread; accept_loop gives each connection its own thread running serve, which reads and
 * parses the head, records the request, picks a reply from a route or a served folder, sends it
 * with the framing and faults the Reply asks for, then half-closes and drains. mutex_ guards
 * routes, folders, recorded requests, connections and stopping_, and changed_ wakes waiters on
 * each new request and on stop. stop sets stopping_, shuts down live sockets, writes to the wake
 * pipe to end accepting, then joins every thread.
 */
#include "loopback_server.h"

#include "loopback_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace qn::test {
namespace {

// A head still lacking its blank line after this many bytes is dropped; since the size is checked
// before each 4096-byte read, up to kMaxHead + 4095 bytes may be buffered.
constexpr std::size_t kMaxHead = 64 * 1024;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "LoopbackServer: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

// ASCII letters only, enough to compare header names without case.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Strips only spaces and tabs; an all-blank value becomes "".
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Used when Reply::reason is empty; codes not listed get "Status".
const char* standard_reason(int code) {
  switch (code) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 418: return "I'm a teapot";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Statuses for which an empty reply sends no Content-Length at all.
bool body_forbidden(int code) { return (code >= 100 && code < 200) || code == 204 || code == 304; }

// Chunk sizes in lowercase hex: 4096 becomes "1000".
std::string hex(std::size_t n) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%zx", n);
  return buffer;
}

// Decodes before directory lookup so "%2e%2e" becomes ".." and is caught by the climb check; an
// escape whose two characters are not hex, or that is cut off at the end, is kept as written.
std::string percent_decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const std::string digits = text.substr(i + 1, 2);
      char* end = nullptr;
      const long value = std::strtol(digits.c_str(), &end, 16);
      if (end == digits.c_str() + 2) {
        out.push_back(static_cast<char>(value));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Reads the request head; false when the peer closed or sent garbage before a full head.
bool read_head(int fd, std::string& head) {
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > kMaxHead) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// Needs a request line of three whitespace-separated fields; header lines without a colon are
// skipped. The path is the target up to the first '?': "/feed?x=1" gives "/feed".
std::optional<RecordedRequest> parse_head(const std::string& head) {
  std::istringstream lines(head.substr(0, head.find("\r\n\r\n") + 2));
  std::string line;
  if (!std::getline(lines, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  RecordedRequest request;
  std::istringstream first(line);
  if (!(first >> request.method >> request.target >> request.version)) return std::nullopt;
  request.path = request.target.substr(0, request.target.find('?'));
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    request.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return request;
}

}  // namespace

// Linear scan; the first match in arrival order wins.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return std::nullopt;
}

Reply Reply::ok(std::string body) { return status(200, std::move(body)); }

Reply Reply::status(int code, std::string body) {
  Reply reply;
  reply.status_code = code;
  reply.body = std::move(body);
  return reply;
}

// No body, so send_reply adds "Content-Length: 0" for every 3xx except 304.
Reply Reply::redirect(int code, std::string location) {
  Reply reply = status(code);
  reply.header("Location", std::move(location));
  return reply;
}

Reply Reply::stall_before_head() {
  Reply reply;
  reply.action = Action::stall_before_head;
  return reply;
}

Reply Reply::close_without_answer() {
  Reply reply;
  reply.action = Action::close_without_answer;
  return reply;
}

Reply& Reply::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Reply& Reply::declare_length(std::uint64_t n) {
  framing = Framing::content_length;
  declared_length = n;
  return *this;
}

Reply& Reply::without_length() {
  framing = Framing::until_close;
  return *this;
}

// chunked(0) keeps any earlier piece_size. A nonzero size also sets piece_size, so chunks are
// paused between like in_pieces, 25 ms by default.
Reply& Reply::chunked(std::size_t chunk_bytes) {
  framing = Framing::chunked;
  if (chunk_bytes != 0) piece_size = chunk_bytes;
  return *this;
}

// Switches to chunked framing but leaves the chunk size as it was.
Reply& Reply::trailers(std::string lines) {
  framing = Framing::chunked;
  trailer = std::move(lines);
  return *this;
}

Reply& Reply::in_pieces(std::size_t bytes, std::chrono::milliseconds pause) {
  piece_size = bytes;
  piece_pause = pause;
  return *this;
}

// A limit at or above the body size sends the whole body without error.
Reply& Reply::break_after(std::size_t bytes) {
  body_limit = bytes;
  stall_at_limit = false;
  return *this;
}

// Stalls even when `bytes` covers the whole body; stall_after(0) sends only the head.
Reply& Reply::stall_after(std::size_t bytes) {
  body_limit = bytes;
  stall_at_limit = true;
  return *this;
}

LoopbackServer::LoopbackServer() {
  listen_fd_ = listen_on_loopback(port_);
  // The pipe must exist before the acceptor starts, since accept_loop waits on its read end.
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) die("pipe2");
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() { stop(); }

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::route(const std::string& path, Reply reply) {
  // The reply is captured once and copied out for each request, so every request to the path gets
  // the same answer.
  route(path, Handler([reply = std::move(reply)](const RecordedRequest&) { return reply; }));
}

void LoopbackServer::route(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[path] = Route{std::move(handler)};
}

void LoopbackServer::serve_directory(const std::string& prefix, const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  std::string clean = prefix;
  while (!clean.empty() && clean.back() == '/') clean.pop_back();
  folders_.emplace_back(clean, folder);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> LoopbackServer::requests_for(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> found;
  std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(found),
               [&](const RecordedRequest& r) { return r.path == path; });
  return found;
}

std::size_t LoopbackServer::request_count(const std::string& path) const {
  // Copies the matching requests only to count them.
  return requests_for(path).size();
}

bool LoopbackServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Woken by serve after each recorded request and by stop; the predicate is rechecked each time.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void LoopbackServer::stop() {
  std::vector<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard lock(mutex_);
    // A repeated call, after the acceptor has been joined, does nothing.
    if (stopping_ && !acceptor_.joinable()) return;
    stopping_ = true;
    // Wake every connection: stalled ones see the flag, blocked reads and writes see the shutdown.
    for (auto& connection : connections_) {
      // Done under the lock because a connection thread sets fd to -1 under the same lock before
      // closing it.
      if (connection->fd >= 0) ::shutdown(connection->fd, SHUT_RDWR);
    }
  }
  // Wakes wait_until_stopped and any pause between pieces.
  changed_.notify_all();
  if (acceptor_.joinable()) {
    const char byte = 'x';
    // Makes accept_next return so the acceptor loop ends.
    [[maybe_unused]] const ssize_t written = ::write(wake_pipe_[1], &byte, 1);
    acceptor_.join();
  }
  {
    std::lock_guard lock(mutex_);
    // Threads are joined outside the lock because each one locks mutex_ as it finishes; joining
    // while holding it would deadlock.
    connections.swap(connections_);
  }
  for (auto& connection : connections) {
    if (connection->thread.joinable()) connection->thread.join();
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
  for (int& fd : wake_pipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// Called with mutex_ held. A thread marks done as its last step under the lock, so joining it here
// returns once that lock is released.
void LoopbackServer::reap_finished_locked() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if ((*it)->done) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void LoopbackServer::accept_loop() {
  for (;;) {
    const int fd = accept_next(listen_fd_, wake_pipe_[0]);
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    reap_finished_locked();
    // A connection accepted while stopping is closed without being served, so stop never has to
    // join a thread started after its sweep.
    if (stopping_) {
      ::close(fd);
      return;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    // The raw pointer stays valid: entries are erased only after done is set, or after stop has
    // joined their thread.
    Connection* raw = connection.get();
    connections_.push_back(std::move(connection));
    raw->thread = std::thread([this, raw, fd] {
      serve(fd);
      std::lock_guard inner(mutex_);
      raw->fd = -1;  // under the lock, so stop() never shuts down a reused descriptor
      ::close(fd);
      raw->done = true;
    });
  }
}

// The handler and folder list are copied under the lock and used outside it, so a handler may call
// other server methods without deadlocking. Routes match the raw path; folders match the decoded
// one.
Reply LoopbackServer::reply_for(const RecordedRequest& request) {
  Handler handler;
  std::vector<std::pair<std::string, std::filesystem::path>> folders;
  {
    std::lock_guard lock(mutex_);
    const auto it = routes_.find(request.path);
    if (it != routes_.end()) handler = it->second.handler;
    folders = folders_;
  }
  if (handler) return handler(request);
  const std::string path = percent_decode(request.path);
  for (const auto& [prefix, folder] : folders) {
    // The prefix must be followed by '/' and at least one more character: with "/files",
    // "/files/a" matches but "/files", "/files/" and "/filesx/a" do not.
    if (path.size() <= prefix.size() + 1 || path.compare(0, prefix.size(), prefix) != 0 ||
        path[prefix.size()] != '/') {
      continue;
    }
    const std::filesystem::path relative(path.substr(prefix.size() + 1));
    bool climbs = false;
    for (const auto& part : relative) climbs = climbs || part == "..";
    // A ".." segment ends the lookup with 404 at once, without trying later folders.
    if (climbs || relative.is_absolute()) return Reply::status(404, "not found");
    const auto file = folder / relative;
    std::error_code error;
    // Anything other than a regular file falls through to the next folder; the error_code overload
    // keeps a missing path from throwing.
    if (!std::filesystem::is_regular_file(file, error)) continue;
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return Reply::status(500, "unreadable");
    return Reply::ok(std::move(bytes));
  }
  return Reply::status(404, "not found");
}

void LoopbackServer::wait_until_stopped() {
  std::unique_lock lock(mutex_);
  // Blocks a connection thread until stop sets stopping_ and notifies.
  changed_.wait(lock, [&] { return stopping_; });
}

namespace {

bool send_text(int fd, const std::string& text) { return send_all(fd, text.data(), text.size()); }

}  // namespace

// True only when the whole answer went out as framed; false when it was cut, stalled, interrupted
// by stop or a send failed, and serve then skips draining.
bool LoopbackServer::send_reply(int fd, const Reply& reply, const std::string& method) {
  std::string head = "HTTP/1.1 " + std::to_string(reply.status_code) + " " +
                     (reply.reason.empty() ? standard_reason(reply.status_code) : reply.reason) +
                     "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  switch (reply.framing) {
    case Reply::Framing::content_length:
      // A declared length is always sent. Otherwise: 204 or 304 with an empty body sends none,
      // while 404 with an empty body sends "Content-Length: 0".
      if (reply.declared_length || !reply.body.empty() || !body_forbidden(reply.status_code)) {
        head += "Content-Length: " +
                std::to_string(reply.declared_length.value_or(reply.body.size())) + "\r\n";
      }
      break;
    case Reply::Framing::chunked:
      head += "Transfer-Encoding: chunked\r\n";
      break;
    case Reply::Framing::until_close:
      break;
  }
  head += "Connection: close\r\n\r\n";
  if (!send_text(fd, head)) return false;
  // HEAD gets only the head, with the Content-Length the body would have had.
  if (method == "HEAD") return true;

  const std::size_t size = reply.body.size();
  // Body 1000 bytes with break_after(500) gives limit 500.
  const std::size_t limit = std::min(size, reply.body_limit.value_or(size));
  // With no piece size the whole body is one piece; the floor of 1 keeps the value nonzero.
  const std::size_t piece = reply.piece_size == 0 ? std::max<std::size_t>(size, 1) : reply.piece_size;
  const bool chunked = reply.framing == Reply::Framing::chunked;
  std::size_t sent = 0;
  while (sent < size) {
    const std::size_t whole = std::min(piece, size - sent);
    // whole is the full piece announced in the chunk header and n what the limit allows. Body
    // 10000, piece 4096, limit 5000: first 4096 of 4096, then header "1000" with only 904 bytes,
    // and the loop breaks.
    const std::size_t n = std::min(whole, limit - sent);
    if (chunked && !send_text(fd, hex(whole) + "\r\n")) return false;
    if (!send_all(fd, reply.body.data() + sent, n)) return false;
    sent += n;
    if (n < whole) break;  // broken off inside this piece
    if (chunked && !send_text(fd, "\r\n")) return false;
    // The limit fell exactly on a piece boundary.
    if (sent >= limit) break;
    if (reply.piece_size != 0 && sent < size) {
      std::unique_lock lock(mutex_);
      // The pause ends early, failing the send, when stop begins.
      if (changed_.wait_for(lock, reply.piece_pause, [&] { return stopping_; })) return false;
    }
  }
  // A limit below the size, or any stall request, ends without the chunked terminator.
  if (reply.body_limit && (*reply.body_limit < size || reply.stall_at_limit)) {
    if (reply.stall_at_limit) wait_until_stopped();
    return false;  // broken off: no chunked terminator, the connection just ends
  }
  // The zero-size chunk, then the trailer lines, then the final blank line.
  if (chunked) return send_text(fd, "0\r\n" + reply.trailer + "\r\n");
  return true;
}

void LoopbackServer::serve(int fd) {
  std::string head;
  // A peer that closes early or sends an oversized head gets no answer, and nothing is recorded.
  if (!read_head(fd, head)) return;
  auto parsed = parse_head(head);
  if (!parsed) {
    // A head that does not parse is answered 400 and is not recorded.
    send_text(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  RecordedRequest request = std::move(*parsed);
  {
    std::lock_guard lock(mutex_);
    // Recorded before the reply is chosen, so even a stalled or dropped request counts for
    // wait_for_requests.
    requests_.push_back(request);
  }
  changed_.notify_all();

  const Reply reply = reply_for(request);
  switch (reply.action) {
    case Reply::Action::stall_before_head:
      wait_until_stopped();
      return;
    case Reply::Action::close_without_answer:
      // Returning lets the connection thread close the socket with nothing sent.
      return;
    case Reply::Action::answer:
      break;
  }
  const bool complete = send_reply(fd, reply, request.method);
  // Half-close so the client sees the end of the answer, then wait for it to hang up: closing
  // while its bytes are unread could turn the end into a reset.
  ::shutdown(fd, SHUT_WR);
  if (!complete) return;
  char sink[4096];
  // Up to 50 polls of 100 ms, about five seconds, ending early when the client hangs up, on an
  // error or when stop begins.
  for (int rounds = 0; rounds < 50; ++rounds) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return;
    if (ready == 0) continue;
    const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n <= 0) return;
  }
}

}  // namespace qn::test
