#include "launcher_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "support/zip_builder.h"  // read_bytes

namespace qn::test {

namespace fs = std::filesystem;

bool measures_memory() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#else
  return true;
#endif
}

LauncherRun run_launcher(const std::string& mode, const fs::path& home, const std::string& feed,
                         const fs::path& peak_file, const std::vector<std::string>& wrapper,
                         std::chrono::milliseconds timeout) {
  ProcessOptions o;
  if (!peak_file.empty()) o.args = {QN_PEAK_RSS_PATH, peak_file.string()};
  o.args.insert(o.args.end(), wrapper.begin(), wrapper.end());
  o.args.insert(o.args.end(), {QN_LAUNCHER_PATH, mode});
  o.env["QUOR_NELITH_HOME"] = home.string();
  o.env["QUOR_RELEASE_FEED"] = feed;
  o.timeout = timeout;
  const auto started = std::chrono::steady_clock::now();
  LauncherRun run;
  static_cast<ProcessOutput&>(run) = run_process(o);
  run.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  if (!peak_file.empty()) {
    std::istringstream(read_bytes(peak_file)) >> run.peak_rss_kb >> run.cpu_us;
    fs::remove(peak_file);
  }
  return run;
}

fs::path fresh_test_folder(const std::string& prefix) {
  const fs::path folder = fs::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()) + "-" +
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::string status_head(const fs::path& home, const std::string& feed, const std::string& installed) {
  return "data      " + home.string() + "\nfeed      " + feed + "\ninstalled " + installed + "\n";
}

std::vector<std::string> entry_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& e : fs::directory_iterator(folder, ignored)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qn::test
