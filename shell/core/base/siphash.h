#pragma once

#include <cstdint>
#include <string_view>

namespace shell {

struct Hash128 {
  std::uint64_t h1;  // first eight output bytes, little-endian
  std::uint64_t h2;  // last eight output bytes, little-endian
  friend bool operator==(const Hash128&, const Hash128&) = default;
};

// SipHash with C compression and D finalisation rounds over the bytes of `data`, keyed by
// (k0, k1) as the reference implementation reads its 16-byte key (two little-endian words).
template <int C, int D>
std::uint64_t siphash64(std::uint64_t k0, std::uint64_t k1, std::string_view data);
template <int C, int D>
Hash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view data);

inline std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  return siphash64<1, 3>(k0, k1, data);
}
inline Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  return siphash128<1, 3>(k0, k1, data);
}

extern template std::uint64_t siphash64<1, 3>(std::uint64_t, std::uint64_t, std::string_view);
extern template std::uint64_t siphash64<2, 4>(std::uint64_t, std::uint64_t, std::string_view);
extern template Hash128 siphash128<1, 3>(std::uint64_t, std::uint64_t, std::string_view);
extern template Hash128 siphash128<2, 4>(std::uint64_t, std::uint64_t, std::string_view);

}  // namespace shell
