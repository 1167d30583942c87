#pragma once
// The page's files as the shell serves them: Brotli streams found through a perfect hash, decoded
// on every request. The application hands the shell a table built into its binary.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qn {

/// One stored file: its path ("/" first) and its compressed bytes.
struct StoredAsset {
  std::string_view path;
  std::span<const std::uint8_t> stored;
};

/// The source expressions that one page's policy must carry for its inline scripts and styles.
struct PageHashes {
  std::string_view path;
  std::span<const std::string_view> sources;
};

/// The embedded page files. Refers to data that outlives it (built into the binary); never
/// copies the stored bytes. Read-only, so any thread may use it without a lock.
struct AssetTable {
  std::span<const StoredAsset> entries;        // table order
  std::span<const std::int32_t> slots;         // perfect-hash slots: entry index or -1
  std::uint32_t seed = 0;                      // the perfect hash's seed
  std::span<const std::string_view> global_script_hashes;
  std::span<const PageHashes> page_hashes;
};

/// The shell's start hook for the table; does nothing.
void asset_setup(const AssetTable& table);

/// The file's bytes for `path` ("/" put in front when missing; exact, case-sensitive match), or
/// none when no entry has that path or its stream does not decode. Decodes anew on each call.
std::optional<std::vector<std::uint8_t>> asset_get(const AssetTable& table, std::string_view path);

/// Every (path, stored compressed bytes) pair, in table order.
std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> asset_iterate(const AssetTable& table);

/// The policy sources for the page at `path`: its page hashes, then the global script hashes.
std::vector<std::string> asset_csp_hashes(const AssetTable& table, std::string_view path);

/// Decodes one Brotli stream, feeding it in pieces of at most 4,096 bytes; none on a bad stream.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stored);

}  // namespace qn
