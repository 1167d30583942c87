/*
 * Formats progress reports as compact JSON for the shell's "progress" event, and throttles
 * download reports. DownloadProgress adds each chunk to a running count and returns a report only
 * when enough bytes have passed since the last one or the count equals the total.
 */
#include "install/progress.h"

#include "platform/shell/shell.h"

namespace qn {
namespace {

constexpr std::uint64_t kReportEvery = 256 * 1024;

}  // namespace

std::string_view progress_phase_name(ProgressPhase phase) {
  switch (phase) {
    case ProgressPhase::download: return "download";
    case ProgressPhase::verify: return "verify";
    case ProgressPhase::extract: return "extract";
  }
  // Reached only for a value outside the three enumerators.
  return "download";
}

std::string progress_json(const Progress& progress) {
  return std::string("{\"phase\":\"") + std::string(progress_phase_name(progress.phase)) +
         "\",\"done\":" + std::to_string(progress.done) + ",\"total\":" + std::to_string(progress.total) +
         "}";
}

void emit_progress(Shell& shell, const Progress& progress) {
  shell.emit_to_all("progress", progress_json(progress));
}

std::optional<Progress> DownloadProgress::add(std::uint64_t chunk_bytes) {
  done_ += chunk_bytes;
  // Example: a total of 1,000,000 in 100,000-byte chunks reports at 300,000 (300,000 − 0 ≥
  // 262,144), 600,000 and 900,000, then at 1,000,000 because that equals the total.
  if (done_ - last_reported_ >= kReportEvery || done_ == total_) {
    last_reported_ = done_;
    return Progress{ProgressPhase::download, done_, total_};
  }
  return std::nullopt;
}

}  // namespace qn
