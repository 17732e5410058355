/*
 * Maps each BaseDirectory to a folder from an injected environment lookup under the XDG rules,
 * reads the user's folders from user-dirs.dirs, and expands scope patterns that begin with a
 * base-directory variable. resolve is the centre: every case is built from absolute_var, xdg,
 * joined or user_dir, and the result is nullopt, turned into unknown_path(), as soon as any piece
 * is missing. User folders then pass too_wide, which itself calls resolve for the application
 * folders; those are not user folders, so the calls do not loop.
 */
#include "shell/core/runtime/path.h"

#include <array>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "shell/core/runtime/file.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

// Absence passes through, so that nested joins such as the log folder stay nullopt when HOME is
// unknown.
std::optional<fs::path> joined(std::optional<fs::path> base, std::string_view child) {
  if (!base) return std::nullopt;
  return *base / child;
}

// One value of a user-dirs.dirs line: `"$HOME/Downloads"` or `"/abs/path"`, shell-quoted.
std::optional<fs::path> parse_user_dir_value(std::string_view value, const fs::path& home) {
  // Only a double-quoted value is accepted; an unquoted one names no folder.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  value = value.substr(1, value.size() - 2);
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash takes the next character literally: `"$HOME/a\"b"` gives `$HOME/a"b`. A final
    // lone backslash is kept as itself.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    text += value[i];
  }
  // "$HOME" must end the text or be followed by "/": "$HOMEX" is refused, "$HOME" and "$HOME/"
  // give the home folder, "$HOME/Music" gives home/"Music".
  if (text.starts_with("$HOME")) {
    std::string rest = text.substr(5);
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    return rest.empty() || rest == "/" ? home : home / rest.substr(1);
  }
  // Any other value must be absolute; a relative path or another variable is refused.
  if (text.empty() || text.front() != '/') return std::nullopt;
  return fs::path(text);
}

// Exactly the folders resolve takes from user_dir, and so the ones too_wide judges.
bool is_user_folder(BaseDirectory dir) {
  switch (dir) {
    case BaseDirectory::audio:
    case BaseDirectory::desktop:
    case BaseDirectory::document:
    case BaseDirectory::download:
    case BaseDirectory::picture:
    case BaseDirectory::public_share:
    case BaseDirectory::template_dir:
    case BaseDirectory::video: return true;
    default: return false;
  }
}

}  // namespace

std::optional<BaseDirectory> base_directory_from_variable(std::string_view variable) {
  for (const BaseDirectorySpelling& known : k_base_directories) {
    if (known.variable == variable) return known.dir;
  }
  return std::nullopt;
}

std::string_view base_directory_variable(BaseDirectory dir) {
  // Indexing by the enumerator's value holds because the header's static_assert checks that each
  // table place equals it.
  return k_base_directories[static_cast<std::size_t>(dir)].variable;
}

std::optional<BaseDirectory> base_directory_from_name(std::string_view name) {
  for (const BaseDirectorySpelling& known : k_base_directories) {
    if (known.name == name) return known.dir;
  }
  return std::nullopt;
}

std::optional<BaseDirectory> base_directory_from_number(std::uint64_t number) {
  // Numbers count from 1: 1 gives audio and 24 gives log; 0 and 25 give nullopt.
  if (number < 1 || number > k_base_directories.size()) return std::nullopt;
  return k_base_directories[number - 1].dir;
}

Error unknown_path() { return Error{"unknown path"}; }

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a NUL-terminated name, which a string_view does not promise, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

PathResolver::PathResolver(std::string identifier, EnvLookup env, fs::path executable_dir)
    : identifier_(std::move(identifier)), env_(std::move(env)), executable_dir_(std::move(executable_dir)) {}

std::optional<fs::path> PathResolver::absolute_var(std::string_view name) const {
  auto value = env_(name);
  // An empty or relative value counts as unset, as the XDG rules require.
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return fs::path(*value);
}

std::optional<fs::path> PathResolver::home() const { return absolute_var("HOME"); }

// With XDG_CONFIG_HOME unset and HOME "/home/u", "XDG_CONFIG_HOME" with ".config" gives
// "/home/u/.config"; with HOME also unset it gives nullopt.
std::optional<fs::path> PathResolver::xdg(std::string_view name, std::string_view fallback_below_home) const {
  if (auto value = absolute_var(name)) return value;
  return joined(home(), fallback_below_home);
}

// The XDG user directories: the environment variable when the session exported it, else the
// user's user-dirs.dirs file. A folder neither names is unknown, except the desktop, which by
// convention falls back to the home folder's "Desktop".
std::optional<fs::path> PathResolver::user_dir(std::string_view name) const {
  // "DOWNLOAD" becomes "XDG_DOWNLOAD_DIR"; an exported absolute value wins without reading the
  // file.
  std::string variable = "XDG_" + std::string(name) + "_DIR";
  if (auto value = absolute_var(variable)) return value;
  auto home_dir = home();
  auto config = xdg("XDG_CONFIG_HOME", ".config");
  std::optional<fs::path> found;
  if (home_dir && config) {
    // The file is shell syntax: a later assignment overrides an earlier one.
    // A file that cannot be read names no folder.
    std::istringstream file(read_file(*config / "user-dirs.dirs").value_or(std::string()));
    std::string line;
    while (std::getline(file, line)) {
      std::string_view text = line;
      while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
      if (!text.starts_with(variable) || text.size() <= variable.size() || text[variable.size()] != '=') {
        continue;
      }
      // A later value that cannot be parsed leaves an earlier good one in place.
      if (auto path = parse_user_dir_value(text.substr(variable.size() + 1), *home_dir)) found = path;
    }
  }
  // The fallback is still judged by too_wide in resolve, like any user folder.
  if (!found && name == "DESKTOP") return joined(home_dir, "Desktop");
  return found;
}

bool PathResolver::too_wide(const fs::path& folder) const {
  // Each folder as written and with its links resolved: a downloads folder that is a link to the
  // home folder is the home folder.
  auto forms = [](const fs::path& path) {
    const fs::path written = tidy_path(path);
    return std::array<fs::path, 2>{written, tidy_path(resolve_links(written))};
  };
  const auto user = forms(folder);
  auto holds = [&](const std::optional<fs::path>& inner) {
    if (!inner) return false;
    for (const fs::path& own : forms(*inner)) {
      for (const fs::path& outer : user) {
        // True when `own` lies at or below `outer`: a folder "/home/u" holds home "/home/u" at
        // depth 0, and "/home" holds it at depth 1.
        if (depth_below(outer, own)) return true;
      }
    }
    return false;
  };
  // The root holds everything, so it is refused before any other check.
  if (user[0] == user[0].root_path() || user[1] == user[1].root_path()) return true;
  if (holds(home())) return true;
  for (BaseDirectory own : k_app_directories) {
    // An application folder that cannot be determined is skipped rather than making the user
    // folder unknown.
    auto path = resolve(own);
    if (path && holds(*path)) return true;
  }
  return false;
}

Result<fs::path> PathResolver::resolve(BaseDirectory dir) const {
  std::optional<fs::path> path;
  switch (dir) {
    case BaseDirectory::home: path = home(); break;
    case BaseDirectory::config: path = xdg("XDG_CONFIG_HOME", ".config"); break;
    case BaseDirectory::data:
    // Data and local data are the same folder here.
    case BaseDirectory::local_data: path = xdg("XDG_DATA_HOME", ".local/share"); break;
    case BaseDirectory::cache: path = xdg("XDG_CACHE_HOME", ".cache"); break;
    case BaseDirectory::executable: path = xdg("XDG_BIN_HOME", ".local/bin"); break;
    case BaseDirectory::font: path = joined(xdg("XDG_DATA_HOME", ".local/share"), "fonts"); break;
    case BaseDirectory::runtime: path = absolute_var("XDG_RUNTIME_DIR"); break;
    case BaseDirectory::app_config: path = joined(xdg("XDG_CONFIG_HOME", ".config"), identifier_); break;
    case BaseDirectory::app_data:
    case BaseDirectory::app_local_data: path = joined(xdg("XDG_DATA_HOME", ".local/share"), identifier_); break;
    case BaseDirectory::app_cache: path = joined(xdg("XDG_CACHE_HOME", ".cache"), identifier_); break;
    // Linux has no per-user log folder; the application keeps its logs in its local data folder.
    case BaseDirectory::app_log:
    case BaseDirectory::log: path = joined(joined(xdg("XDG_DATA_HOME", ".local/share"), identifier_), "logs"); break;
    case BaseDirectory::audio: path = user_dir("MUSIC"); break;
    case BaseDirectory::desktop: path = user_dir("DESKTOP"); break;
    case BaseDirectory::document: path = user_dir("DOCUMENTS"); break;
    case BaseDirectory::download: path = user_dir("DOWNLOAD"); break;
    case BaseDirectory::picture: path = user_dir("PICTURES"); break;
    case BaseDirectory::public_share: path = user_dir("PUBLICSHARE"); break;
    case BaseDirectory::template_dir: path = user_dir("TEMPLATES"); break;
    case BaseDirectory::video: path = user_dir("VIDEOS"); break;
    case BaseDirectory::temp: {
      auto tmp = absolute_var("TMPDIR");
      // An unset or relative TMPDIR falls back to "/tmp", so temp is never unknown.
      path = tmp ? *tmp : fs::path("/tmp");
      break;
    }
    case BaseDirectory::resource:
      // An empty executable folder leaves `path` unset, so resource is unknown.
      if (!executable_dir_.empty()) path = executable_dir_;
      break;
  }
  if (!path) return std::unexpected(unknown_path());
  // Only user folders are judged; the application's and the XDG base folders are returned as
  // found.
  if (is_user_folder(dir) && too_wide(*path)) return std::unexpected(unknown_path());
  return *path;
}

Result<fs::path> PathResolver::expand(std::string_view pattern) const {
  if (!pattern.starts_with('$')) return fs::path(pattern);
  std::size_t end = pattern.find('/');
  // The variable runs to the first "/": "$APPDATA/db/x.sqlite" gives "$APPDATA" and "db/x.sqlite".
  // An unknown variable such as "$FOO/x" is returned unchanged, while a known one whose folder is
  // unknown is an error.
  auto dir = base_directory_from_variable(pattern.substr(0, end));
  if (!dir) return fs::path(pattern);
  auto base = resolve(*dir);
  if (!base) return base;
  // A bare variable such as "$APPDATA" with no "/" is just its folder.
  if (end == std::string_view::npos) return *base;
  return *base / pattern.substr(end + 1);
}

}  // namespace shell
