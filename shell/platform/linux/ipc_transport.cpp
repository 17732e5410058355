/*
 * Turns an ipc scheme request into the parts of a command call: the caller's origin from its
 * Origin header, the command name from the percent-encoded path, and the arguments from the body,
 * read as JSON only when the body is text.
 */
#include "shell/platform/linux/ipc_transport.h"

#include <cstdint>
#include <string>

#include "shell/core/bridge/json_text.h"

namespace shell::linux_gtk {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Origin origin_from_header(std::string_view header) {
  std::string own = std::string(k_app_scheme) + "://localhost";
  if (header == own) return Origin::local();
  return Origin::remote(std::string(header));
}

// Strips one leading slash, then decodes each %XY from its two hex digits: "/plugin%3Asql" gives
// "plugin:sql", since 3*16+10 is 58, the code of ':'.
Result<std::string> command_from_path(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string command;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      command.push_back(path[i]);
      continue;
    }
    // A % needs two characters after it, so a trailing "%" or "%4" fails rather than reading past
    // the end.
    bool complete = i + 2 < path.size();
    int high = complete ? hex_value(path[i + 1]) : -1;
    int low = complete ? hex_value(path[i + 2]) : -1;
    if (high < 0 || low < 0) return fail("invalid command path `" + std::string(path) + "`");
    command.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  if (command.empty()) return fail("the request names no command");
  return command;
}

Result<Payload> payload_from_body(std::optional<std::string_view> content_type, Bytes body) {
  if (!content_type || !content_type->starts_with("text/plain")) return Payload(std::move(body));
  // An empty text body means no arguments and becomes an empty JSON object.
  if (body.empty()) return Payload(nlohmann::json::object());
  // Handlers copy and print their arguments; a page must not make them run out of stack.
  auto json = parse_json_text(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!json) return fail("invalid JSON in the command's arguments: " + json.error().message);
  return Payload(std::move(*json));
}

}  // namespace shell::linux_gtk
