#pragma once
// An HTTP server on 127.0.0.1 whose answer never ends: 200, no length, no chunking, then a
// prefix and one piece repeated until the client goes away or the server stops.
//
// Usage:
//   EndlessBodyServer server(R"({"version":"1.4.0","x":[)", "0,");
//   run the launcher against server.url("/feed");
//   EXPECT_LT(server.bytes_sent(), ...);
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qn::test {

class EndlessBodyServer {
 public:
  /// Binds an ephemeral port on 127.0.0.1 and starts answering.
  EndlessBodyServer(std::string prefix, std::string piece);
  /// Stops: closes the listener and every connection and joins all threads (bounded).
  ~EndlessBodyServer();
  EndlessBodyServer(const EndlessBodyServer&) = delete;
  EndlessBodyServer& operator=(const EndlessBodyServer&) = delete;

  /// "http://127.0.0.1:{port}" followed by `path`.
  std::string url(const std::string& path) const;
  /// Body bytes written so far, over all connections.
  std::uint64_t bytes_sent() const { return sent_.load(); }

 private:
  void accept_loop();
  void serve(int fd);

  std::string prefix_;
  std::string block_;  // the piece repeated to 64 KiB
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace qn::test
