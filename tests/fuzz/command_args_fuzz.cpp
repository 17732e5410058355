// A command's arguments as page script sends them: the request body read as JSON (with its
// nesting limit), then the argument readers that command handlers use on it.

#include <string>
#include <vector>

#include "shell/core/bridge/args.h"
#include "shell/core/bridge/json_text.h"
#include "shell/core/bridge/transport.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using nlohmann::json;

// The readers' answers are either a value or an error that names the key and the command.
template <class R>
void check_reader(const R& result, std::string_view key) {
  if (!result) {
    const std::string& message = result.error().message;
    FUZZ_CHECK(message.starts_with("invalid args `" + std::string(key) + "` for command `run`: "));
    // However long the input, the text repeats only its start.
    FUZZ_CHECK(message.size() <= 64 + shell::k_reason_bytes);
  }
}

// Page input cut for an error stays whole characters (the JSON library refuses to print broken
// ones) and short.
void check_echo(const json& value) {
  if (!value.is_string()) return;
  const std::string& text = value.get_ref<const std::string&>();
  for (std::size_t most : {std::size_t{0}, std::size_t{1}, std::size_t{7}, shell::k_echo_bytes}) {
    const std::string cut = shell::echo(text, most);
    FUZZ_CHECK(cut == text || cut.size() <= most + 40);
    FUZZ_CHECK(json(cut).dump().size() >= 2);
  }
}

void read_arguments(const shell::Invocation& invocation) {
  check_reader(shell::arg_u32(invocation, "rid"), "rid");
  auto timeout = shell::optional_arg_u64(invocation, "timeout");
  check_reader(timeout, "timeout");
  check_reader(shell::optional_arg<std::vector<std::pair<std::string, std::string>>>(invocation, "headers"), "headers");
  check_reader(shell::optional_arg<std::string>(invocation, "proxy"), "proxy");
  check_reader(shell::optional_arg<bool>(invocation, "allowDowngrades"), "allowDowngrades");
  check_reader(shell::arg<json>(invocation, "value"), "value");
  // The bounded text reader gives only texts within its rule.
  const shell::TextRule rule{.what = "a text", .most = 16, .not_empty = true};
  auto text = shell::optional_arg_text(invocation, "text", rule);
  check_reader(text, "text");
  if (text && *text) FUZZ_CHECK(!(*text)->empty() && (*text)->size() <= 16 && (*text)->find('\0') == std::string::npos);
  if (const auto* object = std::get_if<json>(&invocation.payload); object && object->is_object()) {
    check_reader(shell::member_bool(invocation, "options", *object, "flag"), "options");
  }
  if (const auto* object = std::get_if<json>(&invocation.payload); object && object->is_object()) {
    for (const auto& value : *object) check_echo(value);
  }

  // The strict unsigned readers take exactly the plain non-negative integers.
  const auto* object = std::get_if<json>(&invocation.payload);
  if (object && object->is_object() && object->contains("timeout")) {
    const json& value = object->at("timeout");
    bool plain = value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
    FUZZ_CHECK(timeout.has_value() == (plain || value.is_null()));
    if (plain) FUZZ_CHECK(timeout->value() == value.get<std::uint64_t>());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  shell::Bytes body(data, data + size);
  auto payload = shell::payload_from_body("text/plain;charset=UTF-8", std::move(body));
  if (!payload) {
    FUZZ_CHECK(payload.error().message.starts_with("invalid JSON in the command's arguments: "));
    return 0;
  }
  const json& arguments = std::get<json>(*payload);
  FUZZ_CHECK(fuzz::json_depth(arguments) <= shell::k_max_json_depth);

  // Handlers answer with values made from their arguments: what was read must print and read
  // back as the same value.
  std::string printed = arguments.dump();
  FUZZ_CHECK(json::parse(printed) == arguments);

  shell::Invocation invocation;
  invocation.command = "plugin:fuzz|run";
  invocation.payload = arguments;
  read_arguments(invocation);
  // The same readers on raw bytes refuse with a message instead of reading anything.
  invocation.payload = shell::Bytes(data, data + size);
  FUZZ_CHECK(!shell::arg_u32(invocation, "rid"));
  return 0;
}
