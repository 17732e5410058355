/*
 * Builds a perfect-hash placement for a set of keys: each key's hashes pick a bucket, and each
 * bucket gets one displacement pair that sends all its keys to free, distinct slots among n slots.
 * place_with tries one hash key and fails as a whole when any bucket finds no pair. place retries
 * with a fixed sequence of hash keys. The result records, for each slot, the index of its key in
 * the input span.
 */
#include "tools/asset-table/placement.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace pelsor::asset_table {

std::uint32_t bucket_count_for(std::size_t key_count) {
  // Ceiling division: 12 keys give 3 buckets, and 0 keys give 0.
  return static_cast<std::uint32_t>((key_count + 4) / 5);
}

std::optional<Placement> place_with(std::span<const std::string> keys, std::uint64_t hash_key) {
  if (keys.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  const auto n = static_cast<std::uint32_t>(keys.size());
  const std::uint32_t buckets = bucket_count_for(keys.size());
  Placement placement{hash_key, std::vector<Displacement>(buckets, Displacement{0, 0}),
                      std::vector<std::size_t>(n)};
  // With no keys both vectors are empty, so there is nothing to hash or place.
  if (n == 0) return placement;

  std::vector<KeyHashes> hashes(n);
  std::vector<std::vector<std::uint32_t>> members(buckets);
  for (std::uint32_t i = 0; i < n; ++i) {
    hashes[i] = key_hashes(keys[i], hash_key);
    members[bucket_of(hashes[i], buckets)].push_back(i);
  }
  // The fullest buckets go first, while most slots are still free.
  std::vector<std::uint32_t> order(buckets);
  std::iota(order.begin(), order.end(), 0u);
  // stable_sort keeps equal-sized buckets in index order, so the same keys always place the same
  // way.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return members[a].size() > members[b].size(); });

  std::vector<bool> taken(n, false);
  std::vector<std::uint32_t> slots;
  for (std::uint32_t bucket : order) {
    const auto& keys_here = members[bucket];
    // Buckets are sorted by size, so the first empty one means every later one is empty too.
    if (keys_here.empty()) break;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        slots.clear();
        bool fits = true;
        for (std::uint32_t key : keys_here) {
          std::uint32_t slot = slot_of(hashes[key], {d1, d2}, n);
          // A slot must be free and not already chosen by another key of this same bucket.
          if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
            fits = false;
            break;
          }
          slots.push_back(slot);
        }
        if (!fits) continue;
        for (std::size_t i = 0; i < keys_here.size(); ++i) {
          taken[slots[i]] = true;
          placement.slot_keys[slots[i]] = keys_here[i];
        }
        placement.displacements[bucket] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return placement;
}

std::optional<Placement> place(std::span<const std::string> keys, std::uint64_t first_hash_key, int attempts) {
  // SplitMix64 steps from the first key, so every build of the same folder tries the same keys.
  std::uint64_t state = first_hash_key;
  // The first attempt uses first_hash_key itself; with attempts of zero or less, nothing is tried.
  std::uint64_t candidate = first_hash_key;
  for (int i = 0; i < attempts; ++i) {
    if (auto placement = place_with(keys, candidate)) return placement;
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    candidate = z ^ (z >> 31);
  }
  return std::nullopt;
}

}  // namespace pelsor::asset_table
