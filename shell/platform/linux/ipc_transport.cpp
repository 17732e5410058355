#include "shell/platform/linux/ipc_transport.h"

#include <cstdint>
#include <string>

#include "shell/core/bridge/args.h"

namespace shell::linux_gtk {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Arguments nested deeper than this are refused: handlers copy and print their arguments
// recursively, and a page could otherwise make them run out of stack.
constexpr std::size_t k_max_json_depth = 512;

bool nested_too_deep(const Bytes& body) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::uint8_t c : body) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > k_max_json_depth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

Origin origin_from_header(std::string_view header) {
  std::string own = std::string(k_app_scheme) + "://localhost";
  if (header == own) return Origin::local();
  return Origin::remote(std::string(header));
}

Result<std::string> command_from_path(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string command;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      command.push_back(path[i]);
      continue;
    }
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
  if (body.empty()) return Payload(nlohmann::json::object());
  if (nested_too_deep(body)) {
    return fail("invalid JSON in the command's arguments: nested deeper than " +
                std::to_string(k_max_json_depth) + " levels");
  }
  try {
    return Payload(nlohmann::json::parse(body.begin(), body.end()));
  } catch (const nlohmann::json::exception& error) {
    return fail("invalid JSON in the command's arguments: " + json_error_text(error));
  }
}

}  // namespace shell::linux_gtk
