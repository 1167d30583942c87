#pragma once
// The threads that write an unpack's file data while the caller goes through the entries in
// archive order (names, folders and links are only ever changed by the caller, in that order).
// Memory and open files stay bounded: a job waits for room before it is queued. The number of
// threads is bounded by what speeds the unpack up, never by the machine's CPU count, and a thread
// the system refuses to start only means fewer of them.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/result.h"

namespace qn {

/// The writer threads an unpack starts, on any machine: as many as speed it up. Measured with a
/// 600 MiB build of 3,000 files, on 8 cores: a ZIP unpack, whose writers also inflate, takes
/// 0.58 s with no writer, 0.33 s with 2, 0.20 s with 4, 0.16 s with 6 and 0.17 s with 8 or 12;
/// a tar.gz unpack (one stream, decoded ahead on a thread of its own) 0.39 to 0.45 s with any
/// number. On 2 cores a ZIP unpack gains nothing past 2 writers (0.38 s), and a tar.gz unpack
/// takes 0.39 s without writers and about 0.5 s with any.
inline constexpr unsigned kMaxWriteThreads = 6;

class WritePool {
 public:
  /// Up to `threads` workers: as many as the system lets start (with none, every job runs on the
  /// caller's thread at once); at most `max_jobs` jobs and `max_bytes` of their declared bytes
  /// queued or running at a time.
  WritePool(unsigned threads, std::size_t max_jobs, std::size_t max_bytes);
  ~WritePool();
  WritePool(const WritePool&) = delete;
  WritePool& operator=(const WritePool&) = delete;

  /// Queues the job of entry `index`, which holds `bytes` until it has run; waits for room.
  /// Jobs of entries after a known failure are dropped without running.
  void submit(std::size_t index, std::size_t bytes, std::function<Status()> job);
  /// Records the failure of entry `index` found outside a job (the earliest entry's wins).
  void fail_entry(std::size_t index, std::string message);
  /// Whether some entry has failed.
  bool failed() const;
  /// The workers that started.
  std::size_t threads() const { return threads_.size(); }
  /// Waits for every queued job and ends the workers; the earliest entry's failure, if any.
  Status finish();

 private:
  struct Job {
    std::size_t index;
    std::size_t bytes;
    std::function<Status()> run;
  };
  void work();
  void run_job(Job& job);

  mutable std::mutex mutex_;
  std::condition_variable wake_workers_;
  std::condition_variable room_;
  std::deque<Job> queue_;
  std::size_t max_jobs_;
  std::size_t max_bytes_;
  std::size_t jobs_ = 0;   // queued or running
  std::size_t bytes_ = 0;  // of those
  bool stopping_ = false;
  std::optional<std::pair<std::size_t, std::string>> failure_;
  std::vector<std::thread> threads_;
};

}  // namespace qn
