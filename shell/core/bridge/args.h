#pragma once

// Taking a command's arguments out of its JSON object, with the texts pages receive when an
// argument is missing or of the wrong kind:
//   "invalid args `KEY` for command `COMMAND`: REASON"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
Error invalid_args(const Call& call, std::string_view key, std::string_view reason);

// The member `key` of the arguments object. Fails when the arguments are raw bytes, are not an
// object, or have no such member.
Result<const nlohmann::json*> arg_value(const Call& call, std::string_view key);
// The same member of a call the caller may change.
Result<nlohmann::json*> arg_value(Call& call, std::string_view key);

// Whether the member `key` is missing or null, which the optional readers below read as nullopt.
// Raw bytes or arguments that are not an object are not absent: reading them fails.
bool arg_absent(const Call& call, std::string_view key);

// An unsigned 32-bit integer written as a plain JSON integer: fractions, exponents, negative or
// larger numbers, quoted numbers and null are refused.
Result<std::uint32_t> arg_u32(const Call& call, std::string_view key);

// Any type the JSON library converts to; its description of a mismatch is the reason.
template <class T>
Result<T> arg(const Call& call, std::string_view key) {
  auto value = arg_value(call, key);
  if (!value) return std::unexpected(value.error());
  try {
    return (*value)->template get<T>();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(invalid_args(call, key, json_error_text(e)));
  }
}

// As arg(), with a missing member or null read as nullopt.
template <class T>
Result<std::optional<T>> optional_arg(const Call& call, std::string_view key) {
  if (arg_absent(call, key)) return std::nullopt;
  auto value = arg<T>(call, key);
  if (!value) return std::unexpected(value.error());
  return std::optional<T>(std::move(*value));
}

// As arg(), for work that keeps the value past the call: a string or a list is moved out of the
// arguments, which are the call's own, rather than copied, and the member is left empty. Other
// types, and members of another kind (which fail as arg() fails), are read as arg() reads them.
template <class T>
Result<T> take_arg(Call& call, std::string_view key) {
  auto value = arg_value(call, key);
  if (!value) return std::unexpected(value.error());
  nlohmann::json& member = **value;
  if constexpr (std::same_as<T, std::string>) {
    if (member.is_string()) return std::move(member.get_ref<std::string&>());
  } else if constexpr (std::same_as<T, nlohmann::json::array_t>) {
    if (member.is_array()) return std::move(member.get_ref<nlohmann::json::array_t&>());
  }
  return arg<T>(std::as_const(call), key);
}

// As take_arg(), with a missing member or null read as nullopt.
template <class T>
Result<std::optional<T>> optional_take_arg(Call& call, std::string_view key) {
  if (arg_absent(call, key)) return std::nullopt;
  auto value = take_arg<T>(call, key);
  if (!value) return std::unexpected(value.error());
  return std::optional<T>(std::move(*value));
}

// A text the platform shows or hands back (a label, an id, a tooltip): a string of at most `most`
// bytes (and not empty when `not_empty`) without a NUL byte, where the platform's strings end.
// `what` names it in the reasons: "<what> must be a string", "<what> is longer than N bytes",
// "<what> must not be empty", "<what> must not contain a NUL character".
struct TextRule {
  std::string_view what;
  std::size_t most;
  bool not_empty = false;
};
// `value` is the member `key` or a value inside it (as the errors name it).
Result<std::string> text_value(const Call& call, std::string_view key, const nlohmann::json& value,
                               const TextRule& rule);
// The member `key` read as such a text.
Result<std::string> arg_text(const Call& call, std::string_view key, const TextRule& rule);
// The same, with a missing member or null read as nullopt.
Result<std::optional<std::string>> optional_arg_text(const Call& call, std::string_view key, const TextRule& rule);

// The member `member` of an options object `object` (itself the argument `key`) as a boolean; a
// missing member or null is nullopt, anything else is refused: "`<member>` must be a boolean".
Result<std::optional<bool>> member_bool(const Call& call, std::string_view key, const nlohmann::json& object,
                                        std::string_view member);

// As arg_u32() for any unsigned 64-bit integer, with a missing member or null read as nullopt.
Result<std::optional<std::uint64_t>> optional_arg_u64(const Call& call, std::string_view key);
// As optional_arg_u64() up to `most`; `what` names the number in the error ("number N is not
// <what> from 0 to <most>").
Result<std::optional<std::uint64_t>> optional_arg_u64_up_to(const Call& call, std::string_view key, std::uint64_t most,
                                                            std::string_view what);

}  // namespace shell
