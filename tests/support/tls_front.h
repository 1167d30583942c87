#pragma once
// A TLS endpoint on 127.0.0.1 in front of a plain test server: it makes each connection's TLS
// handshake with the certificate it was given, then passes the bytes through to the backend port
// on 127.0.0.1, both ways, until both sides have ended. With a LoopbackServer as the backend,
// the routes, recordings and failure modes of that server are served over HTTPS.
//
// Usage:
//   qn::test::LoopbackServer backend;
//   qn::test::TlsFront front(ca.issue("feed.test"), backend.port());
//   // https://feed.test:{front.port()}/... reaches backend's routes (with feed.test -> 127.0.0.1)
//   front.refused_handshakes();   // connections whose handshake the client broke off
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "test_certificates.h"

namespace qn::test {

class TlsFront {
 public:
  /// Listens on an ephemeral port of 127.0.0.1; aborts the test program when the socket or the
  /// TLS context cannot be set up.
  TlsFront(const TlsIdentity& identity, std::uint16_t backend_port);
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  /// The port the front listens on.
  std::uint16_t port() const { return port_; }
  /// How many handshakes completed so far.
  std::size_t completed_handshakes() const;
  /// How many connections ended before their handshake completed (a client that refused the
  /// certificate, say).
  std::size_t refused_handshakes() const;

  /// Stops accepting, ends every connection and joins all threads. Idempotent.
  void stop();

 private:
  struct Connection;
  void accept_loop();
  void serve(Connection& connection);

  struct Context;
  std::unique_ptr<Context> context_;
  std::uint16_t backend_port_;
  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::thread acceptor_;

  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::size_t completed_ = 0;
  std::size_t refused_ = 0;
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace qn::test
