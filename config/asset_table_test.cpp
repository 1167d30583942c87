/*
 * Checks the embedded asset table against the ui directory on disk and against the policy it
 * serves. The first test walks ui, skipping tools/ and dot files, and requires the table to hold
 * exactly those paths with byte-identical contents. The other tests compute the expected sha256
 * source expression with OpenSSL. They compare it with the hashes the table reports for any path
 * and with the Content-Security-Policy header served for the entry page.
 */
#include "config/asset_table.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "config/app_context.h"
#include "platform/shell/asset_server.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

fs::path source_dir() {
  // QN_SOURCE_DIR, when set, overrides the compiled-in QN_TEST_SOURCE_DIR as the tree whose ui and
  // bridge script are compared.
  const char* dir = std::getenv("QN_SOURCE_DIR");
  return dir ? fs::path(dir) : fs::path(QN_TEST_SOURCE_DIR);
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string text_of(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

TEST(AssetTable, EveryFileOfUiIsAnEntryThatDecodesToItsExactBytes) {
  const fs::path ui = source_dir() / "ui";
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(ui)) {
    if (!item.is_regular_file()) continue;
    const std::string rel = fs::relative(item.path(), ui).generic_string();
    // Skips anything under tools/ and any file or directory whose name starts with a dot, whether
    // at the top (.x) or deeper (a/.b, found through the /. search).
    if (rel.starts_with("tools/") || rel.find("/.") != std::string::npos || rel.starts_with(".")) continue;
    files["/" + rel] = read_bytes(item.path());
  }
  const AssetTable table = embedded_asset_table();
  std::vector<std::string> served_paths, file_paths;
  for (const auto& [path, stored] : asset_iterate(table)) {
    served_paths.emplace_back(path);
    EXPECT_FALSE(stored.empty()) << path;
    auto it = files.find(std::string(path));
    // Served paths with no file are not compared byte by byte; the sorted path comparison below
    // reports them instead.
    if (it == files.end()) continue;
    const std::string served = text_of(asset_get(table, path));
    EXPECT_EQ(served.size(), it->second.size()) << path;
    EXPECT_TRUE(served == it->second) << path << " differs from the file";
  }
  for (const auto& item : files) file_paths.push_back(item.first);
  std::sort(served_paths.begin(), served_paths.end());
  // files is a std::map, so file_paths is already sorted and only served_paths needs sorting.
  EXPECT_EQ(served_paths, file_paths) << "the build saw other files in ui than there are now: re-run the build";
  EXPECT_FALSE(files.empty());
}

std::string sha256_expression(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char b64[128];
  // EVP_EncodeBlock writes padded standard base64, so a 32-byte SHA-256 digest gives 44
  // characters. With the 8 characters of 'sha256- and the closing quote, the expression is 53
  // long, as the next test expects.
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

TEST(AssetTable, PolicyHashesAreTheOneGlobalHashOfTheBridgeScript) {
  const AssetTable table = embedded_asset_table();
  const std::string expected = sha256_expression(shell_bridge_script());
  // A page, a script and a path absent from the table all get the same single hash, so the hashes
  // do not depend on the path.
  for (std::string_view path : {"/index.html", "/app.js", "/nothing"}) {
    auto hashes = asset_csp_hashes(table, path);
    ASSERT_EQ(hashes.size(), 1u) << path;
    EXPECT_EQ(hashes[0], expected);
    EXPECT_EQ(hashes[0].size(), 53u);
  }
}

TEST(AssetTable, TheEntryPageCarriesThePolicyWithTheBridgeHash) {
  const ShellContext shell = shell_context(build_context(embedded_asset_table()));
  auto served = serve_asset(shell.assets, shell.config.csp, "/");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->path, "/index.html");
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "text/html; charset=utf-8"},
      {"Content-Security-Policy", "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
                                  "font-src 'self'; script-src 'self' " + sha256_expression(shell_bridge_script())},
  };
  EXPECT_EQ(served->headers, headers);
}

TEST(AssetTable, TheBridgeScriptIsTheShellsFileUnchanged) {
  EXPECT_EQ(std::string(shell_bridge_script()), read_bytes(source_dir() / "src/platform/shell/bridge.js"));
}

}  // namespace
}  // namespace qn
