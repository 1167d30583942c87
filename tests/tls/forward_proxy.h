#pragma once
// A real forward proxy for tests: Debian's tinyproxy, started in the foreground on a free port of
// 127.0.0.1 with its own configuration and log in a scratch folder, CONNECT allowed to any port.
// The destructor ends it with a grace period, then kills its process group.
//
// Usage:
//   qn::test::ForwardProxy proxy(scratch, {"qn_private_mounts", "hosts", "/etc/hosts", "--"});
//   options.env["https_proxy"] = proxy.url();
//   EXPECT_NE(proxy.log().find("CONNECT feed.test:"), std::string::npos);
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qn::test {

class ForwardProxy {
 public:
  /// Starts the proxy, its command line behind `wrapper` (empty: run directly), and waits until
  /// it accepts connections; aborts the test program when it cannot be started.
  ForwardProxy(const std::filesystem::path& folder, std::vector<std::string> wrapper = {});
  ~ForwardProxy();
  ForwardProxy(const ForwardProxy&) = delete;
  ForwardProxy& operator=(const ForwardProxy&) = delete;

  /// "http://127.0.0.1:{port}".
  std::string url() const;
  /// The proxy's log so far: one line per connection and request it saw.
  std::string log() const;

 private:
  bool start(std::uint16_t port);
  void stop();

  std::filesystem::path folder_;
  std::vector<std::string> wrapper_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace qn::test
