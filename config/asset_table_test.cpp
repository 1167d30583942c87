#include "config/asset_table.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "config/app_context.h"
#include "config/asset_hash.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

fs::path source_dir() {
  const char* dir = std::getenv("QN_SOURCE_DIR");
  return dir ? fs::path(dir) : fs::path(QN_TEST_SOURCE_DIR);
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string text_of(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

// A small table of our own, laid out the way the build lays out the real one.
struct OwnTable {
  std::vector<std::string> paths;
  std::vector<std::vector<std::uint8_t>> streams;
  std::vector<StoredAsset> entries;
  AssetSlots slots;
  AssetTable table;

  explicit OwnTable(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, text] : files) {
      paths.push_back(path);
      streams.push_back(compress(text));
    }
    std::vector<std::string_view> keys(paths.begin(), paths.end());
    for (std::size_t i = 0; i < paths.size(); ++i) entries.push_back({paths[i], streams[i]});
    slots = build_asset_slots(keys);
    table = AssetTable{.entries = entries, .slots = slots.slots, .seed = slots.seed, .global_script_hashes = {}, .page_hashes = {}};
  }
};

TEST(AssetTable, EveryFileOfUiIsAnEntryThatDecodesToItsExactBytes) {
  const fs::path ui = source_dir() / "ui";
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(ui)) {
    if (!item.is_regular_file()) continue;
    const std::string rel = fs::relative(item.path(), ui).generic_string();
    if (rel.starts_with("tools/") || rel.find("/.") != std::string::npos || rel.starts_with(".")) continue;
    files["/" + rel] = read_bytes(item.path());
  }
  const AssetTable table = embedded_asset_table();
  std::vector<std::string> served_paths, file_paths;
  for (const auto& [path, stored] : asset_iterate(table)) {
    served_paths.emplace_back(path);
    EXPECT_FALSE(stored.empty()) << path;
    auto it = files.find(std::string(path));
    if (it == files.end()) continue;
    const std::string served = text_of(asset_get(table, path));
    EXPECT_EQ(served.size(), it->second.size()) << path;
    EXPECT_TRUE(served == it->second) << path << " differs from the file";
  }
  for (const auto& item : files) file_paths.push_back(item.first);
  std::sort(served_paths.begin(), served_paths.end());
  EXPECT_EQ(served_paths, file_paths) << "the build saw other files in ui than there are now: re-run the build";
  EXPECT_FALSE(files.empty());
}

TEST(AssetTable, LookupIsExactAndCaseSensitive) {
  OwnTable own({{"/index.html", "<p>page</p>"}, {"/app.js", "run();"}, {"/fonts/OFL.txt", "licence"}});
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {"/app.js", "run();"},
      {"app.js", "run();"},  // the leading slash is put in front
      {"fonts/OFL.txt", "licence"},
      {"/App.js", "<none>"},
      {"/APP.JS", "<none>"},
      {"/app.js ", "<none>"},
      {"//app.js", "<none>"},
      {"/app", "<none>"},
      {"/", "<none>"},
      {"", "<none>"},
      {"/fonts", "<none>"},
      {"/missing.css", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(asset_get(own.table, c.path)), c.expected) << c.path;
}

TEST(AssetTable, EveryCallDecodesIntoAFreshBuffer) {
  OwnTable own({{"/a.txt", std::string(100000, 'x') + "end"}});
  auto first = asset_get(own.table, "/a.txt");
  auto second = asset_get(own.table, "/a.txt");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 100003u);
  EXPECT_NE(first->data(), second->data());
  EXPECT_EQ(*first, *second);
}

TEST(AssetTable, StreamsThatDoNotDecodeAreMissingFiles) {
  const std::vector<std::uint8_t> good = compress(std::string(20000, 'a') + "tail");
  std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0x42);
  std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
  std::vector<std::uint8_t> empty;
  EXPECT_TRUE(brotli_decode(good));
  EXPECT_FALSE(brotli_decode(truncated));
  EXPECT_FALSE(brotli_decode(trailing));
  EXPECT_FALSE(brotli_decode(garbage));
  EXPECT_FALSE(brotli_decode(empty));
}

TEST(AssetTable, ManyKeysEachFindTheirOwnEntry) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 60; ++i) files.emplace_back("/dir" + std::to_string(i % 7) + "/file" + std::to_string(i), std::to_string(i));
  OwnTable own(files);
  for (const auto& [path, text] : files) EXPECT_EQ(text_of(asset_get(own.table, path)), text);
  EXPECT_EQ(text_of(asset_get(own.table, "/dir0/file1")), "<none>");
}

std::string sha256_expression(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char b64[128];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

TEST(AssetTable, PolicyHashesAreTheOneGlobalHashOfTheBridgeScript) {
  const AssetTable table = embedded_asset_table();
  const std::string expected = sha256_expression(shell_bridge_script());
  for (std::string_view path : {"/index.html", "/app.js", "/nothing"}) {
    auto hashes = asset_csp_hashes(table, path);
    ASSERT_EQ(hashes.size(), 1u) << path;
    EXPECT_EQ(hashes[0], expected);
    EXPECT_EQ(hashes[0].size(), 53u);
  }
}

TEST(AssetTable, TheBridgeScriptIsTheShellsFileUnchanged) {
  EXPECT_EQ(std::string(shell_bridge_script()), read_bytes(source_dir() / "src/platform/shell/bridge.js"));
}

}  // namespace
}  // namespace qn
