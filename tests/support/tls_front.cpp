/*
 * Terminates TLS on a loopback port and relays the decrypted bytes to a plain backend port. The
 * constructor loads the identity into one SSL_CTX, listens, and starts accept_loop, which gives
 * each accepted socket a Connection with its own thread running serve. serve handshakes, counts
 * the result, connects to the backend and copies bytes both ways. mutex_ guards the counters,
 * stopping_, connections_ and the file descriptors in each Connection, so stop can shut sockets
 * down from another thread and then join every thread.
 */
#include "tls_front.h"

#include "loopback_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qn::test {

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "TlsFront: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

}  // namespace

struct TlsFront::Context {
  SSL_CTX* ctx = nullptr;
  ~Context() { SSL_CTX_free(ctx); }
};

struct TlsFront::Connection {
  int client_fd = -1;
  int backend_fd = -1;
  std::thread thread;
};

TlsFront::TlsFront(const TlsIdentity& identity, std::uint16_t backend_port)
    : context_(std::make_unique<Context>()), backend_port_(backend_port) {
  context_->ctx = SSL_CTX_new(TLS_server_method());
  if (context_->ctx == nullptr) die("SSL_CTX_new");
  BIO* cert_bio = BIO_new_mem_buf(identity.cert_pem.data(), static_cast<int>(identity.cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  // SSL_CTX_use_certificate and SSL_CTX_use_PrivateKey take their own references, so the parsed
  // copies are freed whatever the outcome.
  const bool loaded = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(context_->ctx, cert) == 1 &&
                      SSL_CTX_use_PrivateKey(context_->ctx, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!loaded) die("loading the certificate");

  listen_fd_ = listen_on_loopback(port_);
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) die("pipe2");
  // The acceptor thread starts last, once the context, the listening socket and the wake pipe all
  // exist.
  acceptor_ = std::thread([this] { accept_loop(); });
}

TlsFront::~TlsFront() { stop(); }

std::size_t TlsFront::completed_handshakes() const {
  std::lock_guard lock(mutex_);
  return completed_;
}

std::size_t TlsFront::refused_handshakes() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

void TlsFront::stop() {
  {
    std::lock_guard lock(mutex_);
    // A second call finds stopping_ set and the acceptor already joined, and returns at once.
    if (stopping_ && !acceptor_.joinable()) return;
    stopping_ = true;
    for (auto& connection : connections_) {
      // Shutting the sockets down, not closing them, wakes each serve thread from poll or SSL_read
      // while its descriptors stay valid until serve closes them itself.
      if (connection->client_fd >= 0) ::shutdown(connection->client_fd, SHUT_RDWR);
      if (connection->backend_fd >= 0) ::shutdown(connection->backend_fd, SHUT_RDWR);
    }
  }
  if (acceptor_.joinable()) {
    const char byte = 'x';
    // The byte on the wake pipe makes accept_next return a negative value, which ends accept_loop.
    [[maybe_unused]] const ssize_t written = ::write(wake_pipe_[1], &byte, 1);
    acceptor_.join();
  }
  std::vector<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard lock(mutex_);
    // The threads are joined outside the lock, because every serve takes mutex_ before it returns;
    // joining while holding it would deadlock.
    connections.swap(connections_);
  }
  for (auto& connection : connections) {
    if (connection->thread.joinable()) connection->thread.join();
  }
  for (int* fd : {&listen_fd_, &wake_pipe_[0], &wake_pipe_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void TlsFront::accept_loop() {
  for (;;) {
    // A negative result, which stop causes through the wake pipe, ends the loop.
    const int fd = accept_next(listen_fd_, wake_pipe_[0]);
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    // Once stop has set stopping_, a late connection is closed instead of getting a thread that
    // stop would no longer shut down.
    if (stopping_) {
      ::close(fd);
      return;
    }
    auto connection = std::make_unique<Connection>();
    connection->client_fd = fd;
    Connection* raw = connection.get();
    connections_.push_back(std::move(connection));
    // The raw pointer stays valid because the Connection is heap-owned by connections_ and is
    // destroyed only after stop has joined its thread.
    raw->thread = std::thread([this, raw] { serve(*raw); });
  }
}

void TlsFront::serve(Connection& connection) {
  // OpenSSL writes with write(2): a client that hung up must not end the test program.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // The mask covers only this thread, so other threads of the test program keep their own signal
  // handling.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  SSL* ssl = SSL_new(context_->ctx);
  bool handshake = false;
  if (ssl != nullptr && SSL_set_fd(ssl, connection.client_fd) == 1) handshake = SSL_accept(ssl) == 1;
  int backend = -1;
  {
    std::lock_guard lock(mutex_);
    (handshake ? completed_ : refused_) += 1;
    // The backend socket is stored under the lock so a concurrent stop can shut it down; with no
    // backend the relay loop below never runs.
    if (handshake && !stopping_) backend = connection.backend_fd = connect_loopback(backend_port_);
  }
  // Pass bytes both ways; each direction ends at its end of stream, the whole at both ends or an
  // error. Bytes OpenSSL already holds are read before waiting on the socket again.
  bool client_open = backend >= 0;
  bool backend_open = backend >= 0;
  char buffer[16384];
  while (client_open || backend_open) {
    pollfd fds[2] = {{connection.client_fd, static_cast<short>(client_open ? POLLIN : 0), 0},
                     {backend, static_cast<short>(backend_open ? POLLIN : 0), 0}};
    // poll cannot see bytes OpenSSL has already decrypted and buffered, so pending data marks the
    // client readable without waiting; the backend then waits for the next round.
    if (!(client_open && SSL_pending(ssl) > 0)) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
    } else {
      fds[0].revents = POLLIN;
    }
    if (client_open && fds[0].revents != 0) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n > 0) {
        if (!send_all(backend, buffer, static_cast<std::size_t>(n))) break;
      } else {
        client_open = false;
        ::shutdown(backend, SHUT_WR);
      }
    }
    if (backend_open && fds[1].revents != 0) {
      const ssize_t n = ::recv(backend, buffer, sizeof buffer, 0);
      if (n > 0) {
        if (SSL_write(ssl, buffer, static_cast<int>(n)) <= 0) break;
      } else {
        backend_open = false;
        SSL_shutdown(ssl);  // close_notify: the client sees the end of the stream
      }
    }
  }
  // Clears the thread's OpenSSL error queue so errors from this connection are not left behind.
  ERR_clear_error();
  SSL_free(ssl);
  std::lock_guard lock(mutex_);
  if (connection.backend_fd >= 0) ::close(connection.backend_fd);
  ::close(connection.client_fd);
  // Marking the descriptors -1 under the lock keeps stop from shutting down numbers that have been
  // closed and may already be reused.
  connection.backend_fd = -1;
  connection.client_fd = -1;
}

}  // namespace qn::test
