#pragma once

// Reading a plug-in's configuration entry: members under one or more spellings, typed values, and
// the texts that say which member is wrong. Readers return a reason; the plug-in's start wraps it
// with invalid_entry(), which names the entry, before the build reports it.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/base/error.h"

namespace shell::plugin_config {

// "invalid configuration `plugins.NAME`: REASON"
Error invalid_entry(std::string_view plugin, std::string_view reason);

// The member of `object` under any of `spellings` (the first is the member's own name, used in
// messages); null when none is there. More than one spelling at once is refused: which one
// counts would be a guess.
Result<const nlohmann::json*> member(const nlohmann::json& object, std::initializer_list<std::string_view> spellings);

// "invalid type for `WHERE`: expected EXPECTED, found JSON-TYPE"; an empty `where` (the entry
// itself) leaves out the "for" part.
Error wrong_type(std::string_view where, std::string_view expected, const nlohmann::json& found);

// "missing field `NAME`"
Error missing_field(std::string_view name);

// Fails unless the entry is an object; `where` names it in the message.
Result<void> expect_object(const nlohmann::json& value, std::string_view where);

Result<bool> read_bool(const nlohmann::json& value, std::string_view where);
Result<std::string> read_string(const nlohmann::json& value, std::string_view where);
// Every element must be text; a wrong one is named by its index ("WHERE[2]").
Result<std::vector<std::string>> read_string_list(const nlohmann::json& value, std::string_view where);

}  // namespace shell::plugin_config
