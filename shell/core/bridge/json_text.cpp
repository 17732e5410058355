#include "shell/core/bridge/json_text.h"

#include <string>

#include "shell/core/bridge/args.h"

namespace shell {

namespace {

// Brackets are counted outside strings only; text that is no JSON at all gets an answer too, and
// the parser refuses it afterwards.
bool nested_too_deep(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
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

Result<nlohmann::json> parse_json_text(std::string_view text) {
  if (nested_too_deep(text)) return fail("nested deeper than " + std::to_string(k_max_json_depth) + " levels");
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    return fail(json_error_text(error));
  }
}

}  // namespace shell
