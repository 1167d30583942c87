// The confinement as the kernel enforces it: each case confines a forked child to one folder
// and tries one thing there or outside.
#include "platform/confine/landlock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace qn {
namespace {

namespace fs = std::filesystem;

class Landlock : public ::testing::Test {
 protected:
  void SetUp() override {
    // Below ABI 2, confine_writes_beneath returns none, which confined() would report as 255. The
    // cases are skipped instead of failed.
    if (landlock_abi() < 2) GTEST_SKIP() << "this kernel has no usable Landlock";
    char pattern[] = "/tmp/qn-landlock-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    reset();
  }
  // Both folders as every case starts: a file in each, and a sub-folder inside.
  void reset() const {
    fs::remove_all(inside());
    fs::remove_all(outside());
    fs::create_directories(inside() / "sub");
    fs::create_directories(outside());
    std::ofstream(inside() / "file") << "in";
    std::ofstream(outside() / "file") << "out";
  }
  void TearDown() override {
    // root_ is still empty when SetUp skipped before mkdtemp, so nothing is removed then.
    if (!root_.empty()) fs::remove_all(root_);
  }

  fs::path inside() const { return root_ / "data"; }
  fs::path outside() const { return root_ / "elsewhere"; }

  // Runs `attempt` in a forked child after confining it to inside(); 0 when the attempt
  // succeeded, else its errno; 255 when the confinement itself failed.
  int confined(const std::function<int()>& attempt) const {
    // Landlock binds the calling process for good, so each attempt runs in a fork. The parent
    // stays unconfined for reset and for checking the outside folder.
    const pid_t pid = ::fork();
    if (pid == 0) {
      // An O_PATH descriptor is enough, because it only names the folder for the rule.
      const int folder = ::open(inside().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      auto confinement = confine_writes_beneath(folder);
      // _exit keeps the forked copy from running the test process's exit handlers. Any failure to
      // confine shows as 255, apart from every errno result.
      if (!confinement || *confinement != Confinement::kernel) ::_exit(255);
      ::_exit(attempt());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that did not exit normally, for instance one killed by a signal, reads as 254.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
  }

 private:
  fs::path root_;
};

// Turns a call's result into 0 or the errno it left. The open cases pass `open(...) < 0`, so a
// descriptor such as 5 gives 0 and a failure gives errno.
int result(int rc) { return rc == 0 ? 0 : errno; }

TEST_F(Landlock, WritesOnlyBeneathTheFolder) {
  const std::string in = inside();
  const std::string out = outside();
  struct Case {
    const char* what;
    std::function<int()> attempt;
    bool allowed;
  };
  // Every case runs on freshly reset folders, so earlier moves or removals cannot change a later
  // outcome.
  const Case cases[] = {
      {"create a file inside", [&] { return result(::open((in + "/new").c_str(), O_CREAT | O_WRONLY, 0644) < 0); }, true},
      {"make a folder inside", [&] { return result(::mkdir((in + "/dir").c_str(), 0755)); }, true},
      {"move a file between folders inside",
       [&] { return result(::rename((in + "/file").c_str(), (in + "/sub/file").c_str())); }, true},
      {"remove a file inside", [&] { return result(::unlink((in + "/file").c_str())); }, true},
      {"create a file outside", [&] { return result(::open((out + "/new").c_str(), O_CREAT | O_WRONLY, 0644) < 0); },
       false},
      {"write a file outside", [&] { return result(::open((out + "/file").c_str(), O_WRONLY) < 0); }, false},
      {"truncate a file outside", [&] { return result(::truncate((out + "/file").c_str(), 0)); }, false},
      {"make a folder outside", [&] { return result(::mkdir((out + "/dir").c_str(), 0755)); }, false},
      {"remove a file outside", [&] { return result(::unlink((out + "/file").c_str())); }, false},
      {"link outside", [&] { return result(::symlink("x", (out + "/link").c_str())); }, false},
      {"move a file out", [&] { return result(::rename((in + "/file").c_str(), (out + "/moved").c_str())); }, false},
      {"move a file in", [&] { return result(::rename((out + "/file").c_str(), (in + "/moved").c_str())); }, false},
      {"make a pipe inside", [&] { return result(::mkfifo((in + "/fifo").c_str(), 0644)); }, false},
  };
  for (const auto& c : cases) {
    reset();
    const int got = confined(c.attempt);
    if (c.allowed) {
      EXPECT_EQ(got, 0) << c.what;
    } else {
      // The kernel may refuse a rename across the folder's edge with EXDEV rather than EACCES, so
      // either counts.
      EXPECT_TRUE(got == EACCES || got == EXDEV) << c.what << ": " << got;
      // Outside, nothing changed.
      EXPECT_EQ(fs::file_size(outside() / "file"), 3u) << c.what;
      EXPECT_EQ(std::distance(fs::directory_iterator(outside()), fs::directory_iterator()), 1) << c.what;
    }
  }
}

TEST_F(Landlock, RefusesTcp) {
  // TCP rights are handled only from ABI 4; below it the confinement leaves the network alone.
  if (landlock_abi() < 4) GTEST_SKIP() << "this kernel has no network rules";
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0, so the kernel picks a free one; getsockname then reads it back into address.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);

  const auto connect_to = [address](const sockaddr_in& to) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    return result(::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to));
  };
  // Unconfined success shows that the EACCES expected next comes from Landlock, not from the
  // listener.
  EXPECT_EQ(connect_to(address), 0) << "unconfined, the listener is reachable";
  EXPECT_EQ(confined([&] { return connect_to(address); }), EACCES);
  EXPECT_EQ(confined([] {
              const int s = ::socket(AF_INET, SOCK_STREAM, 0);
              sockaddr_in any{};
              any.sin_family = AF_INET;
              any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
              // A bind to the loopback address with port 0 is still a TCP bind, and it is refused
              // like the connect.
              return result(::bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any));
            }),
            EACCES);
  ::close(listener);
}

}  // namespace
}  // namespace qn
