#pragma once
// Runs a piece of a test in a forked child, for what a test process must not do to itself:
// drop to another uid, mount a small volume of its own in a private mount namespace, or leave
// room for only a few more threads. The
// child's outcome comes back as text ("" for success by convention); a child that outlives its
// time limit is killed with its process group.
//
// Usage:
//   EXPECT_EQ(as_nobody([&] { return can_write(path) ? "writable" : ""; }), "");
//   EXPECT_EQ(on_small_volume(folder, 320 << 20, [&] { ... return std::string(); }), "");
//   EXPECT_EQ(with_room_for_threads(2, [&] { ... return std::string(); }), "");
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qn::test {

/// The unprivileged uid and gid the tests drop to.
inline constexpr uid_t kNobody = 65534;

/// Drops the calling process to uid and gid 65534 with no supplementary groups (needs root):
/// "" when done, else why not.
std::string drop_to_nobody();

/// Runs `work` in a forked child and gives back the text it returned, or a text that says why
/// there is none (it crashed, or was killed after `limit`).
std::string run_in_child(const std::function<std::string()>& work,
                         std::chrono::seconds limit = std::chrono::seconds(120));

/// `work` in a child that has dropped to uid 65534 (drop_to_nobody).
std::string as_nobody(const std::function<std::string()>& work);

/// Which of `paths` uid 65534 could change, one per line with why: a file it can open for
/// writing, a folder it can create a file in. "" when none (needs root).
std::string writable_by_nobody(const std::vector<std::filesystem::path>& paths);

/// `work` in a child with a private mount namespace where a tmpfs of `bytes` is mounted on the
/// folder `at` (needs root); nothing of it is seen outside the child.
std::string on_small_volume(const std::filesystem::path& at, std::uint64_t bytes,
                            const std::function<std::string()>& work);

/// `work` in a child whose new threads each take a 64 MiB stack, with its data memory limited to
/// what it already uses, a few MiB more, and room for `threads` such stacks: the thread after
/// those fails to start. Only where the build can bound its memory (memory_limit_applies).
std::string with_room_for_threads(unsigned threads, const std::function<std::string()>& work);

}  // namespace qn::test
