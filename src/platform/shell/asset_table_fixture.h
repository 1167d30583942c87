#pragma once
// Tests only: a small asset table of the tests' own files, laid out the way the build lays out
// the application's table (Brotli streams, perfect-hash slots).
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/shell/asset_hash.h"
#include "platform/shell/asset_table.h"

namespace qn {

/// `text` as one Brotli stream.
inline std::vector<std::uint8_t> brotli_compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

/// A table of (path, text) files that owns everything its `table` refers to; not copyable.
struct OwnTable {
  std::vector<std::string> paths;
  std::vector<std::vector<std::uint8_t>> streams;
  std::vector<StoredAsset> entries;
  AssetSlots slots;
  std::vector<std::string_view> global_hashes;
  AssetTable table;

  explicit OwnTable(const std::vector<std::pair<std::string, std::string>>& files,
                    std::vector<std::string_view> global_script_hashes = {})
      : global_hashes(std::move(global_script_hashes)) {
    for (const auto& [path, text] : files) {
      paths.push_back(path);
      streams.push_back(brotli_compress(text));
    }
    std::vector<std::string_view> keys(paths.begin(), paths.end());
    for (std::size_t i = 0; i < paths.size(); ++i) entries.push_back({paths[i], streams[i]});
    slots = build_asset_slots(keys);
    table = AssetTable{.entries = entries, .slots = slots.slots, .seed = slots.seed,
                       .global_script_hashes = global_hashes, .page_hashes = {}};
  }
  OwnTable(const OwnTable&) = delete;
  OwnTable& operator=(const OwnTable&) = delete;
};

}  // namespace qn
