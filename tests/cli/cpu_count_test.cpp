// The confined unpack through the built launcher's --update on machines of any
// size: the number of CPUs is faked by a preloaded sched_getaffinity
// (qn_fake_cpus, QN_TEST_CPUS), and every count installs the same ZIP and
// tar.gz builds whole, with their modes, within the child's memory bound.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "install/unpack_child.h"
#include "launcher_run.h"
#include "support/kernel_shape.h"
#include "support/loopback_server.h"
#include "support/tar_builder.h"
#include "support/test_values.h"
#include "support/zip_builder.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using test::LoopbackServer;
using test::Reply;

// Beside its data, a process has its code and libraries resident.
constexpr long kCodeMarginKb = 16 * 1024;

struct BuildFile {
  std::string name;
  std::string data;
  unsigned mode;
};

// The executable and 400 files of 4 to 28 KiB in 20 folders (about 6 MB), half
// random and half repetitive so that inflating them is real work, in four
// modes.
std::vector<BuildFile> game_files() {
  std::vector<BuildFile> files = {
      {"quor-nelith", "#!/bin/sh\necho game\n", 0755}};
  std::mt19937 random(3);
  constexpr unsigned kModes[] = {0644, 0755, 0600, 0444};
  for (int i = 0; i < 400; ++i) {
    const std::size_t size = 4096 + random() % (24 * 1024);
    std::string data(size, static_cast<char>('a' + i % 26));
    for (std::size_t at = 0; at < size / 2; ++at)
      data[at] = static_cast<char>(random());
    char name[64];
    std::snprintf(name, sizeof name, "data/pack%02d/asset%04d.bin", i % 20, i);
    files.push_back({name, std::move(data), kModes[i % 4]});
  }
  return files;
}

std::string zip_archive(const std::vector<BuildFile> &files,
                        const fs::path &path) {
  std::vector<test::ZipItem> items;
  for (int folder = 0; folder < 20; ++folder) {
    char name[32];
    std::snprintf(name, sizeof name, "data/pack%02d/", folder);
    items.push_back(test::zip_folder(name));
  }
  for (const auto &f : files)
    items.push_back(test::unix_file(f.name, f.data, 0100000 | f.mode));
  std::string error;
  EXPECT_TRUE(test::write_zip(path, items, &error)) << error;
  return test::read_bytes(path);
}

std::string tar_gz_archive(const std::vector<BuildFile> &files) {
  std::vector<test::TarItem> items;
  for (const auto &f : files)
    items.push_back(test::tar_file(f.name, f.data, f.mode));
  return test::gzip_member(test::tar_bytes(items));
}

// The command that runs the rest of its arguments believing it may run on
// `cpus` CPUs.
std::vector<std::string> on_cpus(unsigned cpus) {
  const char *asan = std::getenv("ASAN_OPTIONS");
  // A sanitizer's runtime wants to come first among the libraries; the
  // preloaded one comes before it here, and holds nothing it watches.
  return {"env", std::string("LD_PRELOAD=") + QN_FAKE_CPUS_PATH,
          "QN_TEST_CPUS=" + std::to_string(cpus),
          "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
              ":verify_asan_link_order=0"};
}

class CpuCount : public ::testing::Test {
protected:
  void SetUp() override { root_ = test::fresh_test_folder("qn-cpus"); }
  void TearDown() override { fs::remove_all(root_); }

  void publish(const std::string &file, const std::string &archive) {
    server_.route("/b/" + file, Reply::ok(archive));
    server_.route(
        "/feed",
        Reply::ok(R"({"version":"2.0.0","game":{"macos-universal":{"file":")" +
                  file + R"(","url":")" + server_.url("/b/" + file) +
                  R"(","size":)" + std::to_string(archive.size()) +
                  R"(,"sha256":")" + test::sha256_hex(archive) + R"("}}})"));
  }

  // What differs between the installed game in `home` and `files`: "" when
  // nothing does.
  static std::string differences(const fs::path &home,
                                 const std::vector<BuildFile> &files) {
    std::error_code error;
    fs::recursive_directory_iterator walk(home / "game", error);
    if (error)
      return "no game folder: " + error.message();
    std::string found;
    std::size_t seen = 0;
    for (const auto &entry : walk)
      seen += entry.is_regular_file() ? 1 : 0;
    if (seen != files.size())
      found += std::to_string(seen) + " files, not " +
               std::to_string(files.size()) + "\n";
    for (const auto &f : files) {
      const fs::path path = home / "game" / f.name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        found += f.name + ": missing\n";
        continue;
      }
      if ((st.st_mode & 07777) != f.mode)
        found += f.name + ": mode " + std::to_string(st.st_mode & 07777) + "\n";
      if (test::read_bytes(path) != f.data)
        found += f.name + ": other bytes\n";
    }
    return found;
  }

  fs::path root_;
  LoopbackServer server_;
};

TEST_F(CpuCount, EveryCountInstallsTheBuildWithinTheChildsMemory) {
  // The preload must really change what a program sees, or the table below
  // proves nothing.
  test::ProcessOptions probe;
  probe.args = on_cpus(40);
  probe.args.push_back("nproc");
  EXPECT_EQ(test::run_process(probe).out, "40\n");

  const std::vector<BuildFile> files = game_files();
  struct Kind {
    const char *file;
    std::string archive;
  };
  const Kind kinds[] = {{"game.zip", zip_archive(files, root_ / "build.zip")},
                        {"game.tgz", tar_gz_archive(files)}};
  const long bound_kb =
      static_cast<long>(kUnpackChildMemory / 1024) + kCodeMarginKb;
  for (const auto shape :
       {test::KernelShape::as_is, test::KernelShape::no_landlock}) {
    for (const auto &kind : kinds) {
      for (const unsigned cpus : {1u, 2u, 40u, 64u, 256u, 1024u}) {
        const std::string what = std::string(kind.file) + " on " +
                                 std::to_string(cpus) + " CPUs, " +
                                 std::string(test::kernel_shape_name(shape));
        const fs::path home =
            root_ / ("home-" + std::to_string(cpus) + "-" + kind.file);
        publish(kind.file, kind.archive);
        std::vector<std::string> wrapper = test::kernel_shape_wrapper(shape);
        for (auto &part : on_cpus(cpus))
          wrapper.push_back(std::move(part));
        const auto r = test::run_launcher("--update", home,
                                          server_.url("/feed"), root_ / "peak",
                                          wrapper, std::chrono::seconds(120));
        EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.err;
        EXPECT_EQ(r.err, "") << what;
        EXPECT_TRUE(r.out.ends_with("installed 2.0.0 to " +
                                    (home / "game").string() + "\n"))
            << what << "\n"
            << r.out;
        EXPECT_EQ(differences(home, files), "") << what;
        EXPECT_EQ(test::read_bytes(home / "state.json"),
                  std::string("{\n  \"installedVersion\": \"2.0.0\",\n  "
                              "\"installedFile\": \"") +
                      kind.file + "\"\n}")
            << what;
        EXPECT_EQ(test::entry_names(home),
                  (std::vector<std::string>{"downloads", "game", "install.lock",
                                            "state.json"}))
            << what;
        std::cout << "[ cpus ] " << what << " (" << kind.archive.size() / 1024
                  << " KiB): peak " << r.peak_rss_kb / 1024 << " MiB (bound "
                  << bound_kb / 1024 << " MiB), " << r.ms << " ms\n";
        if (test::measures_memory()) {
          EXPECT_LE(r.peak_rss_kb, bound_kb) << what;
        }
        fs::remove_all(home);
      }
    }
  }
}

} // namespace
} // namespace qn
