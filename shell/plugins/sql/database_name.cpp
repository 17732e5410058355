/*
 * Turns a page's database string into a DatabaseName, and refuses any string that names a place
 * instead of a name: a wrong prefix, an empty path, a NUL byte, a SQLite URI, an absolute path or
 * a ".." component.
 */
#include "shell/plugins/sql/database_name.h"

#include "shell/core/base/ascii.h"

namespace shell::sql {

namespace {

Error refused(std::string_view name, std::string_view reason) {
  return Error{"database \"" + std::string(name) + "\" is refused: " + std::string(reason)};
}

// Compares each '/'-separated component with "..". The loop runs while start equals the size, so
// the last component is checked even when it is empty: "a/.." gives "a" and "..", and "a/" gives
// "a" and "".
bool has_parent_component(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

Result<DatabaseName> parse_database_name(std::string_view name) {
  if (name == k_memory_database) return DatabaseName{.memory = true, .relative_path = {}};
  if (!name.starts_with(k_sqlite_prefix)) {
    return std::unexpected(refused(name, "it must be \"sqlite:<relative path>\" or \"sqlite::memory:\""));
  }
  std::string_view path = name.substr(k_sqlite_prefix.size());
  if (path.empty()) return std::unexpected(refused(name, "the path is empty"));
  if (path.find('\0') != std::string_view::npos)
    return std::unexpected(refused(name, "the path contains a NUL character"));
  // The comparison ignores case, so "FILE:x" is refused as well.
  if (ascii_iequals(path.substr(0, 5), "file:")) return std::unexpected(refused(name, "SQLite URIs are not accepted"));
  if (path.front() == '/') return std::unexpected(refused(name, "the path must be relative to the data folder"));
  if (has_parent_component(path)) return std::unexpected(refused(name, "the path must not contain \"..\""));
  return DatabaseName{.memory = false, .relative_path = std::string(path)};
}

}  // namespace shell::sql
