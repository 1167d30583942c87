#include "forward_proxy.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <thread>

#include "support/test_values.h"

namespace qn::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

void write_text(const fs::path& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) std::abort();
}

// Ends the process group: SIGTERM, up to two seconds of grace, then SIGKILL.
void end_group(pid_t pid) {
  ::kill(-pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

ForwardProxy::ForwardProxy(const fs::path& folder, std::vector<std::string> wrapper)
    : folder_(folder), wrapper_(std::move(wrapper)) {
  // The port is chosen free and then bound by the proxy: another process may take it in
  // between, and then the proxy cannot bind and ends; try again with another.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (start(unused_loopback_port())) return;
  }
  std::fprintf(stderr, "forward proxy: tinyproxy did not start:\n%s\n", log().c_str());
  std::abort();
}

ForwardProxy::~ForwardProxy() { stop(); }

std::string ForwardProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string ForwardProxy::log() const { return read_text(folder_ / "tinyproxy.log"); }

bool ForwardProxy::start(std::uint16_t port) {
  port_ = port;
  const fs::path config = folder_ / "tinyproxy.conf";
  fs::remove(folder_ / "tinyproxy.log");
  // No ConnectPort line: CONNECT to any port. No Allow line: any client (it listens on
  // loopback only).
  write_text(config, "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\n" +
                         "LogFile \"" + (folder_ / "tinyproxy.log").string() + "\"\nLogLevel Info\n");
  std::vector<std::string> args = wrapper_;
  for (const char* arg : {"tinyproxy", "-d", "-c"}) args.emplace_back(arg);
  args.push_back(config.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string output = (folder_ / "tinyproxy.out").string();

  pid_ = ::fork();
  if (pid_ < 0) std::abort();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    const int null_in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null_in < 0 || out < 0) ::_exit(126);
    ::dup2(null_in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::closefrom(3);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {  // could not bind (or start): try again
      pid_ = -1;
      return false;
    }
    // Logged once the socket is bound and listening.
    if (log().find("Accepting connections") != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  stop();
  return false;
}

void ForwardProxy::stop() {
  if (pid_ > 0) end_group(pid_);
  pid_ = -1;
}

}  // namespace qn::test
