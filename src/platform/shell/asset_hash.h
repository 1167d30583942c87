#pragma once
// The perfect hash behind the asset table: a seed, chosen when the table is built, under which
// every key lands in a slot of its own, so a lookup computes one hash and compares one key.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qn {

/// FNV-1a over `key`, started from `seed`.
std::uint32_t asset_key_hash(std::uint32_t seed, std::string_view key);

/// A slot array (entry index or -1, a power of two long) and the seed that fills it.
struct AssetSlots {
  std::uint32_t seed = 0;
  std::vector<std::int32_t> slots;
};

/// Finds a seed under which the keys (all distinct) fall into distinct slots.
AssetSlots build_asset_slots(std::span<const std::string_view> keys);

}  // namespace qn
