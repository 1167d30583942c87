#pragma once
// The payload of the "progress" event and the throttle of the "download" reports.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qn {

class Shell;

/// The stage a progress report is about.
enum class ProgressPhase { download, verify, extract };

/// One progress report: bytes done of the bytes expected (both 0 for "extract").
struct Progress {
  ProgressPhase phase = ProgressPhase::download;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  friend bool operator==(const Progress&, const Progress&) = default;
};

/// "download", "verify" or "extract".
std::string_view progress_phase_name(ProgressPhase phase);

/// The compact JSON form, e.g. {"phase":"download","done":262144,"total":10000000}.
std::string progress_json(const Progress& progress);

/// Sends the report as the event "progress" to every page view; an undeliverable one is lost.
void emit_progress(Shell& shell, const Progress& progress);

/// Counts the bytes of one body and decides its "download" reports: at most one per chunk, when
/// 262,144 bytes or more have arrived since the last report or when the count reaches the total.
class DownloadProgress {
 public:
  explicit DownloadProgress(std::uint64_t total) : total_(total) {}
  /// Counts a chunk; the report to send for it, if any.
  std::optional<Progress> add(std::uint64_t chunk_bytes);
  /// Bytes counted so far.
  std::uint64_t done() const { return done_; }
  /// The expected byte count every report carries.
  std::uint64_t total() const { return total_; }

 private:
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  std::uint64_t last_reported_ = 0;
};

}  // namespace qn
