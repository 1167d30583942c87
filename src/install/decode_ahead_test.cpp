#include "install/decode_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>

#include "platform/confine/resource_limits.h"
#include "support/forked_child.h"
#include "support/tar_builder.h"
#include "support/zip_builder.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

// What a reader got: the bytes, then "|" and the failure if there was one; whether a thread
// decoded ahead.
struct Read {
  std::string bytes;
  bool ahead = false;
};

Read read_all(const fs::path& path) {
  Read read;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {"cannot open " + path.string(), false};
  {
    DecodeAhead source(fd, 4, 64 * 1024);
    read.ahead = source.ahead();
    for (;;) {
      auto piece = source.next();
      if (!piece) {
        read.bytes += "|" + piece.error();
        break;
      }
      if (piece->empty()) break;
      read.bytes.append(reinterpret_cast<const char*>(piece->data()), piece->size());
    }
  }
  ::close(fd);
  return read;
}

// How `here`, read without a thread of its own, differs from `ahead`: "" when it does not.
std::string differences(const Read& here, const Read& ahead) {
  if (here.ahead) return "a thread started";
  if (here.bytes == ahead.bytes) return "";
  const std::size_t tail = std::min<std::size_t>(here.bytes.size(), 80);
  return "read " + std::to_string(here.bytes.size()) + " bytes, not " + std::to_string(ahead.bytes.size()) +
         ", ending " + here.bytes.substr(here.bytes.size() - tail);
}

TEST(DecodeAhead, WithoutItsThreadTheReaderDecodesTheSameBytesAndFailures) {
  if (!memory_limit_applies()) GTEST_SKIP() << "a sanitizer's shadow memory leaves no data limit that could hold";
  const fs::path folder = fs::temp_directory_path() / ("qn-decode-ahead-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::mt19937 random(11);
  std::string data;
  while (data.size() < (3u << 20)) data += std::string(1 + random() % 500, static_cast<char>('a' + random() % 26));
  const std::string member = test::gzip_member(data);
  struct Case {
    const char* what;
    std::string file;
    bool fails;
  };
  const Case cases[] = {
      {"a whole member", member, false},
      {"a member and what follows it", member + "trailing bytes", false},
      {"a member cut in the middle", member.substr(0, member.size() / 2), true},
      {"not gzip", "plain text, not gzip", true},
  };
  for (const auto& c : cases) {
    const fs::path path = folder / "stream.gz";
    ASSERT_TRUE(test::write_bytes(path, c.file));
    // With its thread (as the test process has room for one), then in a child that has none.
    const Read ahead = read_all(path);
    EXPECT_TRUE(ahead.ahead) << c.what;
    EXPECT_EQ(ahead.bytes.find('|') != std::string::npos, c.fails) << c.what;
    if (!c.fails) {
      EXPECT_TRUE(ahead.bytes == data) << c.what;
    }
    const std::string alone = test::with_room_for_threads(0, [&] { return differences(read_all(path), ahead); });
    EXPECT_EQ(alone, "") << c.what;
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qn
