#include "install/unpack_child.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "install/unpack_steps.h"
#include "platform/confine/child_process.h"
#include "platform/confine/landlock.h"
#include "platform/confine/resource_limits.h"
#include "platform/fs/file_io.h"

namespace qn {
namespace {

constexpr std::string_view kRole = "--confined-unpack-child";
// The child's descriptors: the data directory, then the archive.
constexpr int kDataFd = 3;
constexpr int kArchiveFd = 4;
// The report: "ok\n", or "fail\n" and the message.
constexpr std::string_view kOk = "ok\n";
constexpr std::string_view kFail = "fail\n";
constexpr std::size_t kMaxReport = 1 << 20;
// Each thread's stack: the unpack's threads need little, and their stacks count as data.
constexpr std::size_t kThreadStack = 1 << 20;
// The allocator: two arenas shared by all threads; blocks up to 2 MiB (a piece of file data, a
// decoded buffer) from the arenas, and up to 8 MiB of freed memory kept in them.
constexpr int kMallocArenas = 2;
constexpr int kMallocMapThreshold = 2 << 20;
constexpr int kMallocTrimThreshold = 8 << 20;
// Processor time: a minute, and ten seconds more per MiB of archive (inflating 1 MiB of deflate
// data gives at most about 1 GiB).
constexpr unsigned long kBaseSeconds = 60;
constexpr unsigned long kSecondsPerMiB = 10;
// Time on the clock, for a child that stops without using the processor: the same bound, ten times
// over, for slow disks.
constexpr unsigned long kClockFactor = 10;

unsigned long time_bound(unsigned long archive_bytes) { return kBaseSeconds + kSecondsPerMiB * (archive_bytes >> 20); }

constexpr std::array<std::string_view, 5> kJobNames = {"prepare", "unpack-zip", "unpack-tar", "clean", "clean-old"};

std::string_view job_name(ChildJob job) { return kJobNames[static_cast<std::size_t>(job)]; }

bool takes_archive(ChildJob job) { return job == ChildJob::unpack_zip || job == ChildJob::unpack_tar; }

bool has_type(int fd, mode_t type) {
  struct stat st{};
  return ::fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == type;
}

// Exactly one report leaves the child: the end of its job and an allocation failing on any
// thread race for it, and whoever comes second writes nothing.
enum class ReportState { open, writing, written };
std::atomic<ReportState> g_report{ReportState::open};

bool claim_report() {
  ReportState expected = ReportState::open;
  return g_report.compare_exchange_strong(expected, ReportState::writing);
}

// The report's writer ends the process once it has written it.
[[noreturn]] void wait_for_the_end() {
  for (;;) ::pause();
}

// Writes the whole text to the parent's pipe, allocating nothing; a failure is the parent's to see.
void write_report(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void report(const Status& status) {
  const std::string text = status ? std::string(kOk) : std::string(kFail) + status.error();
  if (!claim_report()) wait_for_the_end();  // out of memory on another thread: that report stands
  write_report(text);
  g_report = ReportState::written;
}

// The out-of-memory report, made before anything runs: once an allocation has failed, none can
// be trusted.
struct FixedText {
  std::array<char, 96> bytes{};
  std::size_t size = 0;

  constexpr void add(std::string_view text) {
    for (const char c : text) bytes[size++] = c;
  }
  constexpr void add(std::size_t number) {
    std::array<char, 20> digits{};
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + number % 10);
      number /= 10;
    } while (number > 0);
    while (count > 0) bytes[size++] = digits[--count];
  }
  std::string_view view() const { return {bytes.data(), size}; }
};

static_assert(kUnpackChildMemory % (1u << 20) == 0, "the out-of-memory report names the limit in MiB");

constexpr FixedText kOutOfMemory = [] {
  FixedText text;
  text.add(kFail);
  text.add("the unpack ran out of memory (limit ");
  text.add(kUnpackChildMemory >> 20);
  text.add(" MiB)");
  return text;
}();

// An allocation that fails under the memory limit ends the child with a report, whatever thread
// it happened on.
[[noreturn]] void out_of_memory() {
  if (!claim_report()) {
    // A report already written stands (and only the thread that wrote it can be here now).
    if (g_report == ReportState::written) ::_exit(0);
    wait_for_the_end();
  }
  write_report(kOutOfMemory.view());
  ::_exit(3);
}

Status confine(ChildJob job) {
  auto confined = confine_writes_beneath(kDataFd);
  if (!confined) return fail("couldn't confine the unpack: " + confined.error());
  if (auto limited = limit_memory(kUnpackChildMemory); !limited) return limited;
  struct stat st{};
  const unsigned long bytes = takes_archive(job) && ::fstat(kArchiveFd, &st) == 0 ? st.st_size : 0;
  if (auto limited = limit_cpu_time(time_bound(bytes)); !limited) return limited;
  // Few arenas, and freed memory kept in them for the next piece of data rather than handed back
  // to the kernel and taken again: with writers freeing the pieces the reading thread allocated,
  // that churn took a tar.gz unpack with 6 writers from 0.31 s to 0.55 s on 8 cores (0.41 s to
  // 0.9 s on 2).
  ::mallopt(M_ARENA_MAX, kMallocArenas);
  ::mallopt(M_MMAP_THRESHOLD, kMallocMapThreshold);
  ::mallopt(M_TRIM_THRESHOLD, kMallocTrimThreshold);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) == 0) {
    pthread_attr_setstacksize(&attributes, kThreadStack);
    pthread_setattr_default_np(&attributes);
    pthread_attr_destroy(&attributes);
  }
  std::set_new_handler(out_of_memory);
  return {};
}

Status run_job(ChildJob job) {
  switch (job) {
    case ChildJob::prepare: {
      Status prepared = prepare_staging(kDataFd);
      remove_staging(kDataFd);
      return prepared;
    }
    case ChildJob::clean:
      remove_staging(kDataFd);
      return {};
    case ChildJob::clean_old:
      remove_previous(kDataFd);
      return {};
    case ChildJob::unpack_zip:
    case ChildJob::unpack_tar: {
      const auto kind = job == ChildJob::unpack_zip ? ArchiveKind::zip : ArchiveKind::tar_gz;
      return unpack_and_check(kDataFd, kind, descriptor_path(kArchiveFd));
    }
  }
  return fail("unknown job");
}

// Whether this process was itself started in the child's role. A program whose main did not
// hand the role to unpack_child_main would go on as itself and could unpack again: each such
// child would start more of them.
bool started_as_child() {
  const auto cmdline = read_whole_file("/proc/self/cmdline");
  if (!cmdline) return false;
  const std::size_t first_end = cmdline->find('\0');
  return first_end != std::string::npos && std::string_view(*cmdline).substr(first_end + 1).starts_with(kRole);
}

}  // namespace

ChildOutcome run_unpack_child(ChildJob job, int data, int archive) {
  if (started_as_child()) return {false, fail("couldn't start the unpack: this program did not take its child's role")};
  const std::vector<std::string> args = {"quor-nelith-launcher", std::string(kRole), std::string(job_name(job)),
                                         std::to_string(::getpid())};
  std::vector<int> passed = {data};
  struct stat st{};
  if (takes_archive(job)) passed.push_back(archive);
  const unsigned long bytes = takes_archive(job) && ::fstat(archive, &st) == 0 ? st.st_size : 0;
  const std::chrono::seconds limit(time_bound(bytes) * kClockFactor);
  const auto run = run_child("/proc/self/exe", args, passed, kMaxReport, limit);
  if (!run) return {false, fail("couldn't start the unpack: " + run.error())};
  if (run->timed_out) return {false, fail("the unpack took longer than " + std::to_string(limit.count()) + " s")};
  const std::string& out = run->output;
  const bool clean_exit = WIFEXITED(run->status) && WEXITSTATUS(run->status) == 0;
  if (clean_exit && out == kOk) return {true, {}};
  if (clean_exit && out.starts_with(kFail)) return {true, fail(out.substr(kFail.size()))};
  if (!run->output_cut && out.starts_with(kFail)) return {false, fail(out.substr(kFail.size()))};
  return {false, fail("the unpack ended without a result (" + describe_end(run->status) + ")")};
}

bool is_unpack_child(int argc, char** argv) { return argc >= 2 && argv[1] == kRole; }

int unpack_child_main(int argc, char** argv) {
  std::optional<ChildJob> job;
  for (std::size_t i = 0; argc == 4 && i < kJobNames.size(); ++i) {
    if (argv[2] == kJobNames[i]) job = static_cast<ChildJob>(i);
  }
  // The child never outlives the launcher: a killed launcher leaves no unpack going on behind it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Only ever started by run_unpack_child: its parent, a pipe for the report and the descriptors
  // in place.
  if (!job || std::to_string(::getppid()) != argv[3] || !has_type(STDOUT_FILENO, S_IFIFO) || !has_type(kDataFd, S_IFDIR) ||
      (takes_archive(*job) && !has_type(kArchiveFd, S_IFREG))) {
    std::fputs("this role is internal to the launcher\n", stderr);
    return 2;
  }
  const Status confined = confine(*job);
  report(confined ? run_job(*job) : confined);
  return 0;
}

}  // namespace qn
