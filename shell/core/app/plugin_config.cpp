/*
 * Builds the error texts and typed readers for a plug-in's configuration entry on nlohmann::json
 * type checks. Each reader returns the value or a wrong_type error naming where it sits, and
 * read_string_list reuses read_string per element so a bad element's path carries its index.
 */
#include "shell/core/app/plugin_config.h"

namespace shell::plugin_config {

Error invalid_entry(std::string_view plugin, std::string_view reason) {
  std::string text = "invalid configuration `plugins.";
  text += plugin;
  text += "`: ";
  text += reason;
  return Error{std::move(text)};
}

Result<const nlohmann::json*> member(const nlohmann::json& object, std::initializer_list<std::string_view> spellings) {
  const nlohmann::json* found = nullptr;
  std::string_view found_name;
  for (std::string_view name : spellings) {
    auto it = object.find(name);
    if (it == object.end()) continue;
    // Every spelling is checked even after a hit, so two present spellings fail: with "a" and "b"
    // both given, the text is "both `a` and `b` are given", in spelling order.
    if (found != nullptr) {
      return fail("both `" + std::string(found_name) + "` and `" + std::string(name) + "` are given");
    }
    found = &*it;
    found_name = name;
  }
  // Null when no spelling is present, which is not an error.
  return found;
}

Error wrong_type(std::string_view where, std::string_view expected, const nlohmann::json& found) {
  std::string text = "invalid type";
  if (!where.empty()) {
    text += " for `";
    text += where;
    text += "`";
  }
  text += ": expected ";
  text += expected;
  text += ", found ";
  // type_name() gives the JSON type's name, such as "number" or "null".
  text += found.type_name();
  return Error{std::move(text)};
}

Error missing_field(std::string_view name) { return Error{"missing field `" + std::string(name) + "`"}; }

Result<void> expect_object(const nlohmann::json& value, std::string_view where) {
  if (!value.is_object()) return std::unexpected(wrong_type(where, "an object", value));
  return {};
}

Result<bool> read_bool(const nlohmann::json& value, std::string_view where) {
  if (!value.is_boolean()) return std::unexpected(wrong_type(where, "a boolean", value));
  return value.get<bool>();
}

Result<std::string> read_string(const nlohmann::json& value, std::string_view where) {
  if (!value.is_string()) return std::unexpected(wrong_type(where, "a string", value));
  return value.get<std::string>();
}

Result<std::vector<std::string>> read_string_list(const nlohmann::json& value, std::string_view where) {
  if (!value.is_array()) return std::unexpected(wrong_type(where, "a list of strings", value));
  std::vector<std::string> list;
  list.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Element paths look like "hosts[2]"; the first bad element ends the read and none of the list
    // is returned.
    auto text = read_string(value[i], std::string(where) + "[" + std::to_string(i) + "]");
    if (!text) return std::unexpected(text.error());
    list.push_back(std::move(*text));
  }
  return list;
}

}  // namespace shell::plugin_config
