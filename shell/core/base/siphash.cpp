/*
 * Computes SipHash with C compression and D finalisation rounds, as 64-bit or 128-bit output.
 * absorb sets up the state from the key, mixes in each full eight-byte word and then a final word
 * holding the leftover bytes and the length; siphash64 and siphash128 then finish with their own
 * finalisation.
 */
#include "shell/core/base/siphash.h"

#include <bit>
#include <cstring>

namespace shell {

namespace {

// The four words of SipHash state; round is one SipRound of additions, rotations and xors.
struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

// Reads up to eight bytes little-endian, so the result is the same on any host byte order; n below
// 8 pads the high bytes with zero.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < n; ++i) w |= std::uint64_t{p[i]} << (8 * i);
  return w;
}

template <int C>
State absorb(std::uint64_t k0, std::uint64_t k1, std::string_view data, bool wide) {
  // The SipHash initialisation constants, each xored with a key word.
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  // The 128-bit variant marks its state here, so its output is not derived from the 64-bit hash of
  // the same input.
  if (wide) s.v1 ^= 0xee;
  auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t n = data.size();
  // Bytes held in full words: for 11 bytes, whole is 8, and the 3 left over go into the final
  // word.
  std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = load_le(p + i, 8);
    s.v3 ^= m;
    for (int r = 0; r < C; ++r) s.round();
    s.v0 ^= m;
  }
  // The length modulo 256 goes in the top byte: for 11 bytes the final word is (11 << 56) with the
  // 3 tail bytes below.
  std::uint64_t last = (std::uint64_t{n & 0xff} << 56) | load_le(p + whole, n - whole);
  s.v3 ^= last;
  for (int r = 0; r < C; ++r) s.round();
  s.v0 ^= last;
  return s;
}

}  // namespace

template <int C, int D>
std::uint64_t siphash64(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  State s = absorb<C>(k0, k1, data, false);
  // The finalisation marker of the 64-bit variant.
  s.v2 ^= 0xff;
  for (int r = 0; r < D; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

template <int C, int D>
Hash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  State s = absorb<C>(k0, k1, data, true);
  // The 128-bit variant uses 0xee here and 0xdd before its second output word.
  s.v2 ^= 0xee;
  for (int r = 0; r < D; ++r) s.round();
  std::uint64_t h1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  s.v1 ^= 0xdd;
  for (int r = 0; r < D; ++r) s.round();
  std::uint64_t h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return {h1, h2};
}

// Explicit instantiations that the header's extern template declarations rely on; a C and D pair
// not listed here would not link.
template std::uint64_t siphash64<1, 3>(std::uint64_t, std::uint64_t, std::string_view);
template std::uint64_t siphash64<2, 4>(std::uint64_t, std::uint64_t, std::string_view);
template Hash128 siphash128<1, 3>(std::uint64_t, std::uint64_t, std::string_view);
template Hash128 siphash128<2, 4>(std::uint64_t, std::uint64_t, std::string_view);

}  // namespace shell
