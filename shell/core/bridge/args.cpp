/*
 * Reads a command's arguments out of a Call whose payload is either JSON or raw bytes, and words
 * every refusal as "invalid args `KEY` for command `COMMAND`: REASON" through invalid_args.
 * arg_value finds the member, and the typed readers build on it. Their optional variants first ask
 * arg_absent, so a missing or null member becomes nullopt before any type check. unsigned_value
 * and text_value hold the checks shared by several readers, so a number or a text is refused with
 * the same reason wherever it is read.
 */
#include "shell/core/bridge/args.h"

#include <limits>
#include <utility>

namespace shell {

std::string json_error_text(const nlohmann::json::exception& error) {
  // The library starts its texts with an id ("[json.exception.type_error.302] "); pages get the
  // description only.
  std::string_view text = error.what();
  // Only a leading '[' that has a later "] " counts as an id; a text with '[' but no "] " is
  // returned whole.
  if (text.starts_with('[')) {
    std::size_t end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

std::string echo(std::string_view input, std::size_t most) {
  // Input of exactly `most` bytes is returned whole.
  if (input.size() <= most) return std::string(input);
  // input[end] is in range because the input is longer than `most`. Stepping back over
  // continuation bytes stops on a lead byte, which is left out, so a character cut partway is
  // dropped whole: with most 3 and "ab€" (€ at bytes 2 to 4), byte 3 is a continuation, end moves
  // to 2, and "ab" is kept.
  std::size_t end = most;
  // Back to the start of a UTF-8 character, so that the text stays whole characters.
  while (end > 0 && (static_cast<unsigned char>(input[end]) & 0xC0) == 0x80) --end;
  // The count is the size of the whole input, not of the part kept.
  return std::string(input.substr(0, end)) + "... (" + std::to_string(input.size()) + " bytes in all)";
}

Error invalid_args(const Call& call, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += call.command_name();
  text += "`: ";
  // Only the reason is cut; the key and the command name go in whole.
  text += echo(reason, k_reason_bytes);
  return Error{std::move(text)};
}

Result<const nlohmann::json*> arg_value(const Call& call, std::string_view key) {
  const auto* json = std::get_if<nlohmann::json>(&call.payload);
  if (!json) {
    return std::unexpected(invalid_args(call, key,
                                        "command " + std::string(call.command_name()) + " expected a value for key " +
                                            std::string(key) + " but the IPC call used a bytes payload"));
  }
  // Arguments that are not an object (an array, a number) are refused with the same missing-key
  // reason as an absent member.
  if (json->is_object()) {
    auto it = json->find(key);
    // The pointer points into call.payload, so it stays usable only while that payload is
    // unchanged.
    if (it != json->end()) return &*it;
  }
  return std::unexpected(invalid_args(
      call, key, "command " + std::string(call.command_name()) + " missing required key " + std::string(key)));
}

Result<nlohmann::json*> arg_value(Call& call, std::string_view key) {
  auto value = arg_value(std::as_const(call), key);
  // The error is moved, since the looked-up value is not used again.
  if (!value) return std::unexpected(std::move(value.error()));
  // The call is not const here: neither is its member.
  return const_cast<nlohmann::json*>(*value);
}

bool arg_absent(const Call& call, std::string_view key) {
  const auto* json = std::get_if<nlohmann::json>(&call.payload);
  // False here sends the optional readers on to the required reader, which then fails with its own
  // reason instead of giving nullopt.
  if (json == nullptr || !json->is_object()) return false;
  auto it = json->find(key);
  return it == json->end() || it->is_null();
}

namespace {

// A plain JSON integer from 0 to `most`: the JSON library's own conversion would turn -1 into a
// huge number, 1.5 into 1 and true into 1. `what` names the number in the error.
Result<std::uint64_t> unsigned_value(const Call& call, std::string_view key, const nlohmann::json& json,
                                     std::uint64_t most, std::string_view what = "an integer") {
  if (json.is_number_unsigned() && json.get<std::uint64_t>() <= most) return json.get<std::uint64_t>();
  // This branch takes integers held as signed; one below 0, such as -1, falls through to the range
  // error.
  if (json.is_number_integer() && !json.is_number_unsigned() && json.get<std::int64_t>() >= 0 &&
      static_cast<std::uint64_t>(json.get<std::int64_t>()) <= most) {
    return static_cast<std::uint64_t>(json.get<std::int64_t>());
  }
  // Booleans, strings and null come here: a quoted "5" is refused as "type must be number, but is
  // string".
  if (!json.is_number()) {
    // Worded as the JSON library words a type mismatch (its numeric conversion would take a
    // boolean, so the text cannot come from a failed conversion here).
    return std::unexpected(invalid_args(call, key, std::string("type must be number, but is ") + json.type_name()));
  }
  // Fractions and numbers out of range come here: 4294967296 read for a u32 gives "number
  // 4294967296 is not an integer from 0 to 4294967295".
  return std::unexpected(invalid_args(
      call, key, "number " + json.dump() + " is not " + std::string(what) + " from 0 to " + std::to_string(most)));
}

}  // namespace

Result<std::uint32_t> arg_u32(const Call& call, std::string_view key) {
  auto value = arg_value(call, key);
  if (!value) return std::unexpected(value.error());
  auto number = unsigned_value(call, key, **value, std::numeric_limits<std::uint32_t>::max());
  if (!number) return std::unexpected(number.error());
  // The cast cannot cut the value, because unsigned_value was bounded by the u32 maximum.
  return static_cast<std::uint32_t>(*number);
}

Result<std::optional<std::uint64_t>> optional_arg_u64(const Call& call, std::string_view key) {
  // The full 64-bit range, so only fractions, negatives and non-numbers are refused.
  return optional_arg_u64_up_to(call, key, std::numeric_limits<std::uint64_t>::max(), "an integer");
}

Result<std::optional<std::uint64_t>> optional_arg_u64_up_to(const Call& call, std::string_view key, std::uint64_t most,
                                                            std::string_view what) {
  auto value = optional_arg<nlohmann::json>(call, key);
  if (!value) return std::unexpected(value.error());
  // A missing or null member ends here; any other value is checked as a required one would be.
  if (!*value) return std::nullopt;
  auto number = unsigned_value(call, key, **value, most, what);
  if (!number) return std::unexpected(number.error());
  return *number;
}

Result<std::string> text_value(const Call& call, std::string_view key, const nlohmann::json& value,
                               const TextRule& rule) {
  const std::string what(rule.what);
  // The checks run in this order, so a string that is both too long and holds a NUL is refused for
  // its length. The length is counted in bytes, not characters.
  if (!value.is_string()) return std::unexpected(invalid_args(call, key, what + " must be a string"));
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() > rule.most) {
    return std::unexpected(invalid_args(call, key, what + " is longer than " + std::to_string(rule.most) + " bytes"));
  }
  // An empty string passes unless not_empty is set.
  if (rule.not_empty && text.empty()) return std::unexpected(invalid_args(call, key, what + " must not be empty"));
  if (text.find('\0') != std::string::npos) {
    return std::unexpected(invalid_args(call, key, what + " must not contain a NUL character"));
  }
  return text;
}

Result<std::string> arg_text(const Call& call, std::string_view key, const TextRule& rule) {
  auto value = arg_value(call, key);
  if (!value) return std::unexpected(value.error());
  return text_value(call, key, **value, rule);
}

Result<std::optional<std::string>> optional_arg_text(const Call& call, std::string_view key, const TextRule& rule) {
  auto value = optional_arg<nlohmann::json>(call, key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::nullopt;
  auto text = text_value(call, key, **value, rule);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<std::optional<bool>> member_bool(const Call& call, std::string_view key, const nlohmann::json& object,
                                        std::string_view member) {
  auto it = object.find(member);
  // A null member counts as missing, as it does for the optional readers.
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean())
    return std::unexpected(invalid_args(call, key, "`" + std::string(member) + "` must be a boolean"));
  return it->get<bool>();
}

}  // namespace shell
