#pragma once

// Taking a command's arguments out of its JSON object, with the texts pages receive when an
// argument is missing or of the wrong kind:
//   "invalid args `KEY` for command `COMMAND`: REASON"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/base/error.h"
#include "shell/core/bridge/invocation.h"

namespace shell {

// The JSON library's description of an error, without its numeric id.
std::string json_error_text(const nlohmann::json::exception& error);

// Page input as an error text shows it: whole when it is short, else its first `most` bytes (cut
// before a character that would not fit) followed by "... (N bytes in all)".
inline constexpr std::size_t k_echo_bytes = 256;
std::string echo(std::string_view input, std::size_t most = k_echo_bytes);

// The reason is cut as echo() cuts page input once it passes 512 bytes, so that a reader that
// repeats what the page sent never makes a huge error text.
inline constexpr std::size_t k_reason_bytes = 512;
Error invalid_args(const Invocation& invocation, std::string_view key, std::string_view reason);

// The member `key` of the arguments object. Fails when the arguments are raw bytes, are not an
// object, or have no such member.
Result<const nlohmann::json*> arg_value(const Invocation& invocation, std::string_view key);

// An unsigned 32-bit integer written as a plain JSON integer: fractions, exponents, negative or
// larger numbers, quoted numbers and null are refused.
Result<std::uint32_t> arg_u32(const Invocation& invocation, std::string_view key);

// Any type the JSON library converts to; its description of a mismatch is the reason.
template <class T>
Result<T> arg(const Invocation& invocation, std::string_view key) {
  auto value = arg_value(invocation, key);
  if (!value) return std::unexpected(value.error());
  try {
    return (*value)->template get<T>();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(invalid_args(invocation, key, json_error_text(e)));
  }
}

// As arg(), with a missing member or null read as nullopt.
template <class T>
Result<std::optional<T>> optional_arg(const Invocation& invocation, std::string_view key) {
  const auto* json = std::get_if<nlohmann::json>(&invocation.payload);
  if (json && json->is_object()) {
    auto it = json->find(key);
    if (it == json->end() || it->is_null()) return std::nullopt;
  }
  auto value = arg<T>(invocation, key);
  if (!value) return std::unexpected(value.error());
  return std::optional<T>(std::move(*value));
}

// As arg_u32() for any unsigned 64-bit integer, with a missing member or null read as nullopt.
Result<std::optional<std::uint64_t>> optional_arg_u64(const Invocation& invocation, std::string_view key);
// As optional_arg_u64() up to `most`; `what` names the number in the error ("number N is not
// <what> from 0 to <most>").
Result<std::optional<std::uint64_t>> optional_arg_u64_up_to(const Invocation& invocation, std::string_view key,
                                                             std::uint64_t most, std::string_view what);

}  // namespace shell
