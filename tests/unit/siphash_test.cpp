#include "shell/core/base/siphash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace {

// The reference implementation's key 00 01 … 0f, read as two little-endian words.
constexpr std::uint64_t k_ref_k0 = 0x0706050403020100ULL;
constexpr std::uint64_t k_ref_k1 = 0x0f0e0d0c0b0a0908ULL;

std::string counting_message(std::size_t length) {
  std::string m;
  for (std::size_t i = 0; i < length; ++i) m.push_back(static_cast<char>(i));
  return m;
}

TEST(SipHash, MatchesTheReferenceVectors) {
  EXPECT_EQ((shell::siphash64<2, 4>(k_ref_k0, k_ref_k1, "")), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ((shell::siphash64<2, 4>(k_ref_k0, k_ref_k1, counting_message(15))), 0xa129ca6149be45e5ULL);
  auto wide = shell::siphash128<2, 4>(k_ref_k0, k_ref_k1, "");
  EXPECT_EQ(wide.h1, 0xe6a825ba047f81a3ULL);
  EXPECT_EQ(wide.h2, 0x930255c71472f66dULL);
}

TEST(SipHash, TheRoundCountsAreParameters) {
  // SipHash-2-4, 128-bit output, messages 00 01 … of 7 and 8 bytes (the reference vectors).
  auto seven = shell::siphash128<2, 4>(k_ref_k0, k_ref_k1, counting_message(7));
  EXPECT_EQ(seven.h1, 0x53c1dbd8beebf1a1ULL);
  EXPECT_EQ(seven.h2, 0x3982f01fa64ab8c0ULL);
  auto eight = shell::siphash128<2, 4>(k_ref_k0, k_ref_k1, counting_message(8));
  EXPECT_EQ(eight.h1, 0x61f55862baa9623bULL);
  EXPECT_EQ(eight.h2, 0xb49714f364e2830fULL);
  // SipHash-1-3, 64-bit output, the reference implementation's vectors for the same key.
  const std::pair<std::size_t, std::uint64_t> one_three[] = {
      {0, 0xabac0158050fc4dcULL}, {1, 0xc9f49bf37d57ca93ULL}, {8, 0x369095118d299a8eULL}, {15, 0xd320d86d2a519956ULL}};
  for (auto [length, expected] : one_three) {
    EXPECT_EQ(shell::siphash13(k_ref_k0, k_ref_k1, counting_message(length)), expected) << length;
  }
}

TEST(SipHash, OneThreeWideFindsTheKnownBucketOfTheIndexPage) {
  // A table of 550 entries has 110 buckets; "/index.html" under this hash key lands in bucket 18.
  auto h = shell::siphash13_128(0, 0xB33780D1DB3DCB27ULL, "/index.html");
  EXPECT_EQ(static_cast<std::uint32_t>(h.h1 >> 32) % 110u, 18u);
}

TEST(SipHash, EveryTailLengthChangesTheHash) {
  // Messages that differ only in length (0–16 bytes) must hash apart: the tail word carries the length.
  std::set<std::uint64_t> seen;
  for (std::size_t n = 0; n <= 16; ++n) seen.insert(shell::siphash13(1, 2, std::string(n, '\0')));
  EXPECT_EQ(seen.size(), 17u);
}

}  // namespace
