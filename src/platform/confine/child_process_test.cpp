// A reporting child through a real shell: its descriptors, its signal state, its output and the
// ways it can end.
#include "platform/confine/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/fs/unique_fd.h"

namespace qn {
namespace {

// args[0] is "sh", so $$ in a script is the pid that run_child waits for. The default output limit
// is 65536 bytes, and there is no time limit.
Result<ChildRun> shell(const std::string& script, std::vector<int> passed = {}, std::size_t max_output = 1 << 16) {
  return run_child("/bin/sh", {"sh", "-c", script}, passed, max_output);
}

TEST(ChildProcess, GetsExactlyTheDescriptorsItIsGiven) {
  // Descriptors this process holds without close-on-exec must not leak into the child either.
  const UniqueFd leaked(::open("/dev/null", O_RDONLY));
  const UniqueFd first(::open("/etc/hostname", O_RDONLY | O_CLOEXEC));
  const UniqueFd second(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  // The directory is passed first, so it lands at 3 and the file at 4, whatever their numbers in
  // this process.
  const int passed[] = {second.get(), first.get()};
  const auto run = shell(
      "i=0; while [ $i -lt 100 ]; do [ -e /proc/$$/fd/$i ] && printf '%s ' $i; i=$((i+1)); done; echo;"
      "readlink /proc/$$/fd/0 /proc/$$/fd/3 && cat <&4 >/dev/null && echo read",
      {passed[0], passed[1]});
  ASSERT_TRUE(run) << run.error();
  // The loop prints every open descriptor of the shell below 100. Exactly "0 1 2 3 4 " (11
  // characters with the newline) shows that the descriptor opened without close-on-exec and the
  // pipe's other copies are absent.
  EXPECT_EQ(run->output.substr(0, 11), "0 1 2 3 4 \n") << run->output;
  // readlink prints the target of 0, then of 3: /dev/null, then the root folder passed first.
  EXPECT_NE(run->output.find("/dev/null\n/\n"), std::string::npos) << run->output;
  EXPECT_TRUE(run->output.ends_with("read\n")) << run->output;
  EXPECT_TRUE(WIFEXITED(run->status) && WEXITSTATUS(run->status) == 0);
}

TEST(ChildProcess, StartsWithDefaultSignals) {
  // An ignored signal stays ignored across exec unless the spawn resets it.
  struct sigaction ignore{};
  struct sigaction saved{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &saved);
  const auto run = shell("kill -INT $$; echo survived");
  ::sigaction(SIGINT, &saved, nullptr);
  ASSERT_TRUE(run) << run.error();
  // Death by SIGINT shows the spawn reset the disposition. "survived" never runs, so the output
  // stays empty.
  EXPECT_EQ(describe_end(run->status), "killed by signal 2 (Interrupt)");
  EXPECT_EQ(run->output, "");
}

TEST(ChildProcess, ReportsHowItEnded) {
  struct Case {
    const char* script;
    const char* end;
    const char* output;
  };
  const Case cases[] = {
      {"printf 'fail\\nwhy'", "exit status 0", "fail\nwhy"},
      {"echo partial; exit 3", "exit status 3", "partial\n"},
      {"echo before; kill -9 $$", "killed by signal 9 (Killed)", "before\n"},
      {"kill -SEGV $$", "killed by signal 11 (Segmentation fault)", ""},
  };
  for (const auto& c : cases) {
    const auto run = shell(c.script);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(describe_end(run->status), c.end) << c.script;
    EXPECT_EQ(run->output, c.output) << c.script;
    EXPECT_FALSE(run->output_cut) << c.script;
  }
}

TEST(ChildProcess, TooMuchOutputKillsTheChild) {
  // The writer never stops. read_available refuses the first chunk that would pass 4096 bytes, so
  // output stays at or under the limit and collect kills the shell.
  const auto run = shell("while :; do echo 0123456789abcdef; done", {}, 4096);
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->output_cut);
  EXPECT_LE(run->output.size(), 4096u);
  EXPECT_EQ(describe_end(run->status), "killed by signal 9 (Killed)");
}

TEST(ChildProcess, ADescendantHoldingTheOutputDoesNotKeepTheCallerWaiting) {
  // The background sleep inherits the pipe and outlives the shell. collect ends through the
  // shell's pidfd, not through end of file on the pipe.
  const auto run = shell("sleep 1000 & echo $!");
  ASSERT_TRUE(run) << run.error();
  const pid_t descendant = std::stoi(run->output);
  // A successful kill proves the sleep was still alive when run_child returned. It also cleans the
  // sleep up.
  EXPECT_EQ(::kill(descendant, SIGKILL), 0) << "it was still running when the call returned";
}

TEST(ChildProcess, AChildPastItsTimeLimitIsKilled) {
  // exec keeps the shell's pid for sleep, so the kill after 200 ms hits the very process being
  // waited for. The line written first is kept.
  const auto run = run_child("/bin/sh", {"sh", "-c", "echo started; exec sleep 1000"}, {}, 64,
                             std::chrono::milliseconds(200));
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->output, "started\n");
  EXPECT_EQ(describe_end(run->status), "killed by signal 9 (Killed)");
}

TEST(ChildProcess, AProgramThatCannotStartIsAnError) {
  const auto run = run_child("/nonexistent/program", {"program"}, {}, 16);
  // A failed spawn comes back as the system's error text, not as a ChildRun.
  EXPECT_EQ(run, fail("No such file or directory (os error 2)"));
}

}  // namespace
}  // namespace qn
