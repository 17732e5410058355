#include "shell/plugins/updater/base64.h"

#include <array>
#include <string>

namespace shell::updater {

namespace {

constexpr std::uint8_t k_not_in_alphabet = 0xff;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(k_not_in_alphabet);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> k_table = make_table();

std::string symbol_error(std::string_view kind, unsigned char byte, std::size_t offset) {
  return std::string(kind) + " " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

// The checks run in a fixed order, so that one text always gets the same message:
//  1. every byte must be in the alphabet, except a run of "=" that ends the text; the first byte
//     that breaks this (a stray character, or a "=" followed by anything but "=") is an invalid
//     symbol;
//  2. more than two "=" is invalid padding;
//  3. symbols that leave exactly one symbol in the last quantum (it cannot hold a whole byte) are
//     an invalid input length, the length being that of the whole text;
//  4. the number of "=" must be exactly what the last quantum calls for (none, two or one):
//     invalid padding otherwise;
//  5. the bits of the last symbol that fall beyond the last byte must be zero, or the text would
//     not be the one encoding of its bytes: invalid last symbol.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  const std::size_t padding = text.size() - symbols;

  for (std::size_t i = 0; i < symbols; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (k_table[byte] == k_not_in_alphabet) return fail(symbol_error("Invalid symbol", byte, i));
  }
  if (padding > 2) return fail("Invalid padding");
  const std::size_t rest = symbols % 4;
  if (rest == 1) return fail("Invalid input length: " + std::to_string(text.size()));
  const std::size_t expected_padding = rest == 0 ? 0 : 4 - rest;
  if (padding != expected_padding) return fail("Invalid padding");
  if (rest != 0) {
    const std::size_t last = symbols - 1;
    const std::uint8_t spare_bits_mask = rest == 2 ? 0x0f : 0x03;
    if ((k_table[static_cast<unsigned char>(text[last])] & spare_bits_mask) != 0) {
      return fail(symbol_error("Invalid last symbol", static_cast<unsigned char>(text[last]), last));
    }
  }

  std::vector<std::uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    bits = (bits << 6) | k_table[static_cast<unsigned char>(text[i])];
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> bit_count));
      bits &= (1u << bit_count) - 1;
    }
  }
  return out;
}

}  // namespace shell::updater
