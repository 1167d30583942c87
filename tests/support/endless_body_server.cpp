/*
 * Serves one endless HTTP answer per connection on loopback. The constructor repeats the piece
 * into a 64 KiB block, binds the listener and starts the accept thread. Each accepted connection
 * gets a thread running serve, which reads the request head and then writes the response head, the
 * prefix (chunked in trailer mode) and blocks until a stop, a send error or the per-connection
 * limit. All waits poll for 100 ms at a time so that the threads notice stopping_.
 */
#include "endless_body_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "loopback_socket.h"

namespace qn::test {
namespace {

// Waits up to 100 ms for `events` on `fd`; true when it is ready.
bool ready(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, 100) > 0;
}

}  // namespace

EndlessBodyServer::EndlessBodyServer(std::string prefix, std::string piece, Mode mode)
    : prefix_(std::move(prefix)), mode_(mode) {
  while (block_.size() < 64 * 1024) block_ += piece;
  listener_ = listen_on_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

EndlessBodyServer::~EndlessBodyServer() {
  stopping_ = true;
  // The acceptor is joined before the listener is closed, so accept_loop never polls a closed
  // descriptor and connections_ stops growing.
  acceptor_.join();
  ::close(listener_);
  std::lock_guard lock(mutex_);
  for (auto& t : connections_) t.join();
}

std::string EndlessBodyServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void EndlessBodyServer::accept_loop() {
  while (!stopping_) {
    if (!ready(listener_, POLLIN)) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void EndlessBodyServer::serve(int fd) {
  std::string request;
  char buf[4096];
  while (!stopping_ && request.find("\r\n\r\n") == std::string::npos) {
    if (!ready(fd, POLLIN)) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
  }
  std::string head_text = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  std::string after_head = prefix_;
  if (mode_ == Mode::trailers) {
    char size[32];
    // The chunk size is in hex: a 19-byte prefix gives "13\r\n".
    std::snprintf(size, sizeof size, "%zx\r\n", prefix_.size());
    head_text += "Transfer-Encoding: chunked\r\n";
    // An empty prefix gets no data chunk, only the last chunk. Either way, what follows is the
    // open trailer block.
    after_head = (prefix_.empty() ? std::string() : size + prefix_ + "\r\n") + "0\r\n";
  }
  std::string out = head_text + "\r\n" + after_head;
  // head counts the bytes still unsent that belong to the response head; these are kept out of
  // sent_.
  std::size_t head = out.size() - after_head.size();
  std::uint64_t this_connection = 0;
  while (!stopping_ && this_connection < limit_) {
    if (out.empty()) out = block_;
    if (!ready(fd, POLLOUT)) continue;
    const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    const auto written = static_cast<std::size_t>(n);
    // With a 60-byte head and a first send of 100 bytes, 40 bytes are counted and head drops to 0.
    sent_ += written > head ? written - head : 0;
    this_connection += written > head ? written - head : 0;
    head = written > head ? 0 : head - written;
    out.erase(0, written);
  }
  ::close(fd);
}

}  // namespace qn::test
