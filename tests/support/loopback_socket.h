#pragma once
// The listening side shared by the test servers on 127.0.0.1: a socket on an ephemeral port and
// an accept that a wake-up pipe can interrupt.
#include <cstddef>
#include <cstdint>

namespace qn::test {

/// A listening socket (close-on-exec) on 127.0.0.1 and an ephemeral port, written to `port`;
/// aborts the test program when it cannot be set up (a broken machine, not a test result).
int listen_on_loopback(std::uint16_t& port);

/// Waits for the next connection on `listen_fd` and gives its socket (close-on-exec), or -1 once
/// `wake_fd` is readable or waiting fails.
int accept_next(int listen_fd, int wake_fd);

/// A socket (close-on-exec) connected to `port` on 127.0.0.1, or -1 when nothing answers there.
int connect_loopback(std::uint16_t port);

/// Sends all `size` bytes (without SIGPIPE); false when the connection fails first.
bool send_all(int fd, const char* data, std::size_t size);

}  // namespace qn::test
