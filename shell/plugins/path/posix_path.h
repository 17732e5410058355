#pragma once

// Path text as POSIX systems read it: "/" is the only separator and a path is absolute when it
// starts with one. Pure text work, save current_folder(), which asks the system for its folder.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/core/base/error.h"

namespace shell::path {

inline constexpr std::string_view k_no_parent = "path does not have a parent";
inline constexpr std::string_view k_no_name = "path does not have a name";
inline constexpr std::string_view k_no_extension = "path does not have an extension";

bool is_absolute(std::string_view path);

// Folds "." and ".." segments and repeated separators; keeps one trailing separator. An empty
// path, or one that folds to nothing, is ".".
std::string normalize(std::string_view path);

// The non-empty parts joined with "/" and normalized; "." when every part is empty.
std::string join(std::span<const std::string> parts);

// Works from the last part back to the first absolute one, starting from `cwd` when none is;
// the result is absolute, normalized and without a trailing separator.
std::string resolve(std::span<const std::string> parts, std::string_view cwd);

// Everything up to the last name ("a/b" → "a", "/a" → "/", "a" → "."). The root and the empty
// path have no parent.
Result<std::string> dirname(std::string_view path);

// The last name, trailing separators ignored, with `ext` taken off its end when the name is longer
// than `ext` and ends with it. The root and the empty path have no name.
Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext = std::nullopt);

// The text after the last "." of the last name, without the dot ("a.tar.gz" → "gz", "a." → "").
// A name without a dot, or whose only dot leads it (".profile"), has no extension.
Result<std::string> extname(std::string_view path);

// The process's working folder, as the system names it; the error is the system's text.
Result<std::string> current_folder();

}  // namespace shell::path
