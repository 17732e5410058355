#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "shell/core/base/siphash.h"

namespace pelsor {

// A minimal perfect-hash map over static data: every key of the table sits in the one slot its
// hash and its bucket's displacement pair point at, so a lookup needs no probing and at most one
// key comparison. The build step that writes the tables uses the same arithmetic to place keys.

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
  friend bool operator==(const Displacement&, const Displacement&) = default;
};

// The three 32-bit numbers a key's SipHash-1-3 (128-bit output, key words 0 and the table's hash
// key) gives: g picks the bucket, f1 and f2 the slot within the bucket's displacement.
struct KeyHashes {
  std::uint32_t g;
  std::uint32_t f1;
  std::uint32_t f2;
};

inline KeyHashes key_hashes(std::string_view key, std::uint64_t hash_key) {
  shell::Hash128 h = shell::siphash13_128(0, hash_key, key);
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1), static_cast<std::uint32_t>(h.h2)};
}

inline std::uint32_t bucket_of(const KeyHashes& h, std::uint32_t bucket_count) { return h.g % bucket_count; }

// 32-bit wrapping arithmetic throughout: the product, then d2, then f2, then the remainder.
inline std::uint32_t slot_of(const KeyHashes& h, Displacement d, std::uint32_t entry_count) {
  std::uint32_t mixed = d.d1 * h.f1;
  mixed += d.d2;
  mixed += h.f2;
  return mixed % entry_count;
}

// Entry is any type with a `key` member comparable to std::string_view.
template <class Entry>
struct PerfectHashMap {
  std::span<const Displacement> displacements;
  std::span<const Entry> entries;
  std::uint64_t hash_key = 0;

  // A miss costs one hash and at most one comparison, and allocates nothing.
  const Entry* find(std::string_view key) const {
    if (displacements.empty() || entries.empty()) return nullptr;
    KeyHashes h = key_hashes(key, hash_key);
    Displacement d = displacements[bucket_of(h, static_cast<std::uint32_t>(displacements.size()))];
    const Entry& candidate = entries[slot_of(h, d, static_cast<std::uint32_t>(entries.size()))];
    return std::string_view(candidate.key) == key ? &candidate : nullptr;
  }
};

}  // namespace pelsor
