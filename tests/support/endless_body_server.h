#pragma once
// An HTTP server on 127.0.0.1 whose answer never ends: 200, no length, no chunking, then a
// prefix and one piece repeated until the client goes away or the server stops. In the trailer
// mode the answer is chunked instead: the prefix as the whole body, the last chunk, and then the
// piece repeated as an endless trailer block.
//
// Usage:
//   EndlessBodyServer server(R"({"version":"1.4.0","x":[)", "0,");
//   EndlessBodyServer trailers(R"({"version":"1.4.0"})", "X-Pad: 1\r\n", EndlessBodyServer::Mode::trailers);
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
  /// Where the endless part goes: the body, or the trailer block after a chunked body.
  enum class Mode { body, trailers };

  /// Binds an ephemeral port on 127.0.0.1 and starts answering.
  EndlessBodyServer(std::string prefix, std::string piece, Mode mode = Mode::body);
  /// Stops: closes the listener and every connection and joins all threads (bounded).
  ~EndlessBodyServer();
  EndlessBodyServer(const EndlessBodyServer&) = delete;
  EndlessBodyServer& operator=(const EndlessBodyServer&) = delete;

  /// Ends each connection once `bytes` have been written after the head, so that a client that
  /// never stops reading cannot keep a test running; unlimited unless set before a request.
  void end_after(std::uint64_t bytes) { limit_ = bytes; }

  /// "http://127.0.0.1:{port}" followed by `path`.
  std::string url(const std::string& path) const;
  /// Bytes written after the head so far (body and trailers), over all connections.
  std::uint64_t bytes_sent() const { return sent_.load(); }

 private:
  void accept_loop();
  void serve(int fd);

  std::string prefix_;
  Mode mode_;
  std::string block_;  // the piece repeated to 64 KiB
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> limit_{UINT64_MAX};
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace qn::test
