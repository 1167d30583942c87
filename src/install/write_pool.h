#pragma once
// The threads that write an unpack's file data while the caller goes through the entries in
// archive order (names, folders and links are only ever changed by the caller, in that order).
// Memory and open files stay bounded: a job waits for room before it is queued.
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

/// The CPUs this process may run on (its affinity mask), at least 1.
unsigned usable_cpus();

class WritePool {
 public:
  /// `threads` workers (0: every job runs on the caller's thread at once); at most `max_jobs`
  /// jobs and `max_bytes` of their declared bytes queued or running at a time.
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
