#pragma once

// Ids a page makes (channel ids, answer and body tokens): whole numbers up to 2^53 - 1, the largest
// range a page's numbers hold exactly.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace shell {

inline constexpr std::uint64_t k_max_page_id = (std::uint64_t{1} << 53) - 1;

// A page id written as 1 to 16 decimal digits and nothing else; nullopt for anything else and for
// a number above k_max_page_id.
inline std::optional<std::uint64_t> parse_page_id(std::string_view digits) {
  if (digits.empty() || digits.size() > 16) return std::nullopt;
  std::uint64_t id = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (error != std::errc() || end != digits.data() + digits.size() || id > k_max_page_id) return std::nullopt;
  return id;
}

}  // namespace shell
