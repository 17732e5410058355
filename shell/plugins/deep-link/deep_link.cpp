/*
 * Reads the deep-link configuration into a list of lower-case schemes. It accepts one protocol
 * object, or a list of them, under "desktop". It decides whether a piece of text is an address in
 * a given scheme and picks the deep link from a command line. `parse` feeds
 * `deep_link_from_command_line`, which tries each scheme in turn with `is_address_in_scheme`.
 */
#include "shell/plugins/deep-link/deep_link.h"

#include <algorithm>
#include <cctype>

#include "shell/core/base/ascii.h"

namespace shell::deep_link {

namespace {

// A protocol without "schemes" adds nothing and still succeeds. Schemes are appended in order, and
// duplicates are kept.
Result<void> add_protocol(const nlohmann::json& protocol, DeepLinkConfig& config) {
  if (!protocol.is_object()) return fail("invalid deep-link configuration: a desktop protocol must be an object");
  auto schemes = protocol.find("schemes");
  if (schemes == protocol.end()) return {};
  if (!schemes->is_array()) return fail("invalid deep-link configuration: \"schemes\" must be a list");
  for (const auto& scheme : *schemes) {
    if (!scheme.is_string()) return fail("invalid deep-link configuration: a scheme must be text");
    config.schemes.push_back(ascii_lower(scheme.get<std::string>()));
  }
  return {};
}

}  // namespace

Result<DeepLinkConfig> DeepLinkConfig::parse(const nlohmann::json* entry) {
  DeepLinkConfig config;
  // A null pointer and a JSON null both give a configuration with no schemes, so no command line
  // can match.
  if (entry == nullptr || entry->is_null()) return config;
  if (!entry->is_object()) return fail("invalid deep-link configuration: expected an object");
  auto desktop = entry->find("desktop");
  if (desktop == entry->end() || desktop->is_null()) return config;
  // Under a list, the first malformed protocol fails the whole parse. Schemes gathered before it
  // are lost with the local `config`.
  if (desktop->is_array()) {
    for (const auto& protocol : *desktop) {
      if (auto added = add_protocol(protocol, config); !added) return std::unexpected(added.error());
    }
  } else if (auto added = add_protocol(*desktop, config); !added) {
    return std::unexpected(added.error());
  }
  return config;
}

// Example: "MyApp:open?x=1" with scheme "myapp" finds the colon at 5 and takes "MyApp". It starts
// with a letter and holds only letters, and it lowers to "myapp", so the result is true. "myapp:a
// b" fails on its space.
bool is_address_in_scheme(std::string_view text, std::string_view scheme) {
  auto colon = text.find(':');
  // A colon at position 0 would leave an empty scheme, and `found[0]` below needs at least one
  // character.
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view found = text.substr(0, colon);
  // A scheme is a letter followed by letters, digits, "+", "-" and ".".
  if (!std::isalpha(static_cast<unsigned char>(found[0]))) return false;
  for (char c : found) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  if (ascii_lower(found) != ascii_lower(scheme)) return false;
  // No address holds spaces or control characters.
  return std::ranges::none_of(text, [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
}

std::optional<std::string> deep_link_from_command_line(const std::vector<std::string>& command_line,
                                                       const DeepLinkConfig& config) {
  // Exactly the program name plus one argument: {"app", "myapp:x", "--v"} gives no link even
  // though its second element matches.
  if (command_line.size() != 2) return std::nullopt;
  const std::string& argument = command_line[1];
  // The first scheme that matches returns the argument unchanged. Order only matters for speed.
  for (const auto& scheme : config.schemes) {
    if (is_address_in_scheme(argument, scheme)) return argument;
  }
  return std::nullopt;
}

}  // namespace shell::deep_link
