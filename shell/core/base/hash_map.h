#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace shell {

// The hasher of HashMap: SipHash-1-3 under a key pair drawn per map. The first map made on a
// thread draws the thread's pair from the system's random generator; every new map takes the
// thread's current pair and then raises the thread's first key by one. Iteration order of such a
// map is therefore not fixed; use it for lookup only.
class RandomState {
 public:
  using is_transparent = void;

  RandomState();

  template <class T>
  requires std::is_convertible_v<const T&, std::string_view> std::size_t operator()(const T& key) const {
    return hash_bytes(std::string_view(key));
  }
  std::size_t operator()(const std::filesystem::path& key) const { return hash_bytes(key.native()); }

  std::uint64_t k0() const { return k0_; }
  std::uint64_t k1() const { return k1_; }

 private:
  std::size_t hash_bytes(std::string_view bytes) const;

  std::uint64_t k0_;
  std::uint64_t k1_;
};

template <class K, class V>
using HashMap = std::unordered_map<K, V, RandomState, std::equal_to<>>;

}  // namespace shell
