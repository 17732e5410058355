#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "src/context/perfect_hash.h"

namespace pelsor::asset_table {

// Where every key of a perfect-hash table goes: the hash key, one displacement pair per bucket and,
// for each slot, the index of the key stored there.
struct Placement {
  std::uint64_t hash_key = 0;
  std::vector<Displacement> displacements;
  std::vector<std::size_t> slot_keys;
};

// One bucket for every five keys (rounded up).
std::uint32_t bucket_count_for(std::size_t key_count);

// Places `keys` (distinct) under one hash key. nullopt when some bucket finds no displacement pair
// (two of its keys hash alike), so that the caller can try another hash key.
std::optional<Placement> place_with(std::span<const std::string> keys, std::uint64_t hash_key);

// Tries hash keys from a fixed sequence, starting at `first_hash_key`, until the keys place; the
// same keys therefore always give the same table. nullopt only when every candidate failed.
std::optional<Placement> place(std::span<const std::string> keys, std::uint64_t first_hash_key,
                               int attempts = 1000);

}  // namespace pelsor::asset_table
