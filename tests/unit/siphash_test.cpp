#include "shell/core/siphash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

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
