/*
 * Searches for a seed that gives every asset key its own slot, using an FNV-1a hash whose starting
 * value the seed changes.
 */
#include "platform/shell/asset_hash.h"

namespace qn {

std::uint32_t asset_key_hash(std::uint32_t seed, std::string_view key) {
  std::uint32_t h = 2166136261u ^ (seed * 0x9E3779B9u);
  for (unsigned char c : key) {
    h ^= c;
    h *= 16777619u;
  }
  // Folds high bits into low ones, since a slot is picked by masking the low bits.
  h ^= h >> 15;
  return h;
}

AssetSlots build_asset_slots(std::span<const std::string_view> keys) {
  // Smallest power of two at least twice the key count, e.g. 3 keys give 8 slots.
  std::size_t size = 1;
  while (size < keys.size() * 2) size *= 2;
  AssetSlots out;
  for (std::uint32_t seed = 0;; ++seed) {
    // Each doubling of the table makes a collision-free seed far likelier; grow now and then.
    if (seed != 0 && seed % 4096 == 0) size *= 2;
    std::vector<std::int32_t> slots(size, -1);
    bool clash = false;
    for (std::size_t i = 0; i < keys.size() && !clash; ++i) {
      std::int32_t& slot = slots[asset_key_hash(seed, keys[i]) & (size - 1)];
      if (slot != -1) clash = true;
      slot = static_cast<std::int32_t>(i);
    }
    if (!clash) {
      out.seed = seed;
      out.slots = std::move(slots);
      return out;
    }
  }
}

}  // namespace qn
