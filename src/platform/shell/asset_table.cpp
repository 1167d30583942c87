/*
 * Looks up assets stored brotli-compressed in a table indexed by a perfect hash over '/'-led
 * paths, decoding each hit on every call. asset_get finds the one candidate slot, confirms the key
 * and passes its bytes to brotli_decode. asset_iterate and asset_csp_hashes read the same table
 * without decoding.
 */
#include "platform/shell/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "platform/shell/asset_hash.h"

namespace qn {

void asset_setup(const AssetTable&) {}

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(stored.size());
  std::uint8_t buffer[4096];
  std::size_t offset = 0;
  while (true) {
    // Input goes in 4096-byte pieces; the inner loop drains output into the buffer until the
    // decoder stops asking for room.
    const std::size_t piece = std::min<std::size_t>(4096, stored.size() - offset);
    const std::uint8_t* next_in = stored.data() + offset;
    std::size_t avail_in = piece;
    BrotliDecoderResult result;
    do {
      std::uint8_t* next_out = buffer;
      std::size_t avail_out = sizeof buffer;
      result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
      if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
      out.insert(out.end(), buffer, next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Advances by what the decoder consumed from this piece.
    offset += piece - avail_in;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // A complete stream must use all the stored bytes; a stream still unfinished when input runs
      // out also fails.
      if (offset != stored.size()) return std::nullopt;  // bytes behind the end of the stream
      return out;
    }
    if (offset == stored.size()) return std::nullopt;  // the stream breaks off
  }
}

std::optional<std::vector<std::uint8_t>> asset_get(const AssetTable& table, std::string_view path) {
  std::string key;
  if (path.empty() || path.front() != '/') {
    key.reserve(path.size() + 1);
    key.push_back('/');
  }
  key.append(path);
  if (table.slots.empty()) return std::nullopt;
  std::uint32_t slot = asset_key_hash(table.seed, key) & static_cast<std::uint32_t>(table.slots.size() - 1);
  std::int32_t index = table.slots[slot];
  if (index < 0 || static_cast<std::size_t>(index) >= table.entries.size()) return std::nullopt;
  const StoredAsset& entry = table.entries[static_cast<std::size_t>(index)];
  // Every key hashes to some slot, so the stored path is compared to reject keys not in the table.
  if (entry.path != key) return std::nullopt;
  return brotli_decode(entry.stored);
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> asset_iterate(const AssetTable& table) {
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> out;
  out.reserve(table.entries.size());
  // Pairs each path with its stored, still-compressed bytes, unlike asset_get, which decodes.
  for (const StoredAsset& e : table.entries) out.emplace_back(e.path, e.stored);
  return out;
}

std::vector<std::string> asset_csp_hashes(const AssetTable& table, std::string_view path) {
  std::vector<std::string> out;
  for (const PageHashes& page : table.page_hashes) {
    if (page.path == path) {
      for (std::string_view s : page.sources) out.emplace_back(s);
    }
  }
  // Page-specific sources come first, from each matching entry, then the global hashes, which
  // every page gets.
  for (std::string_view s : table.global_script_hashes) out.emplace_back(s);
  return out;
}

}  // namespace qn
