#pragma once

// Where the application keeps its files and where the user's folders are, on this platform.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/base/error.h"

namespace shell {

// The folders that file-access scopes name with a variable ("$APPDATA", "$DOWNLOAD", …) and pages
// by name ("AppData") or by number (1 = Audio, …). The enumerators are in the pages' number order.
enum class BaseDirectory {
  audio,
  cache,
  config,
  data,
  local_data,
  document,
  download,
  picture,
  public_share,
  video,
  resource,
  temp,
  app_config,
  app_data,
  app_local_data,
  app_cache,
  app_log,
  desktop,
  executable,
  font,
  home,
  runtime,
  template_dir,
  log,
};

struct BaseDirectorySpelling {
  BaseDirectory dir;
  std::string_view name;      // as pages name it
  std::string_view variable;  // as scopes name it, with its "$"
};

// Every name, variable and number of a base directory is read from this table; a directory's page
// number is its place here counted from 1, and its place is its enumerator's value.
inline constexpr std::array<BaseDirectorySpelling, 24> k_base_directories{{
    {BaseDirectory::audio, "Audio", "$AUDIO"},
    {BaseDirectory::cache, "Cache", "$CACHE"},
    {BaseDirectory::config, "Config", "$CONFIG"},
    {BaseDirectory::data, "Data", "$DATA"},
    {BaseDirectory::local_data, "LocalData", "$LOCALDATA"},
    {BaseDirectory::document, "Document", "$DOCUMENT"},
    {BaseDirectory::download, "Download", "$DOWNLOAD"},
    {BaseDirectory::picture, "Picture", "$PICTURE"},
    {BaseDirectory::public_share, "Public", "$PUBLIC"},
    {BaseDirectory::video, "Video", "$VIDEO"},
    {BaseDirectory::resource, "Resource", "$RESOURCE"},
    {BaseDirectory::temp, "Temp", "$TEMP"},
    {BaseDirectory::app_config, "AppConfig", "$APPCONFIG"},
    {BaseDirectory::app_data, "AppData", "$APPDATA"},
    {BaseDirectory::app_local_data, "AppLocalData", "$APPLOCALDATA"},
    {BaseDirectory::app_cache, "AppCache", "$APPCACHE"},
    {BaseDirectory::app_log, "AppLog", "$APPLOG"},
    {BaseDirectory::desktop, "Desktop", "$DESKTOP"},
    {BaseDirectory::executable, "Executable", "$EXE"},
    {BaseDirectory::font, "Font", "$FONT"},
    {BaseDirectory::home, "Home", "$HOME"},
    {BaseDirectory::runtime, "Runtime", "$RUNTIME"},
    {BaseDirectory::template_dir, "Template", "$TEMPLATE"},
    {BaseDirectory::log, "Log", "$LOG"},
}};

static_assert(
    [] {
      for (std::size_t i = 0; i < k_base_directories.size(); ++i) {
        if (static_cast<std::size_t>(k_base_directories[i].dir) != i) return false;
        for (std::size_t j = 0; j < i; ++j) {
          if (k_base_directories[j].name == k_base_directories[i].name ||
              k_base_directories[j].variable == k_base_directories[i].variable) {
            return false;
          }
        }
      }
      return static_cast<std::size_t>(BaseDirectory::log) + 1 == k_base_directories.size();
    }(),
    "k_base_directories lists every base directory once, in the enumerators' order");

// The application's own folders, in the order scopes list them.
inline constexpr std::array<BaseDirectory, 5> k_app_directories{BaseDirectory::app_config, BaseDirectory::app_data,
                                                                BaseDirectory::app_local_data, BaseDirectory::app_cache,
                                                                BaseDirectory::app_log};

// "$APPDATA" → app_data; nullopt for a name that is no base-directory variable.
std::optional<BaseDirectory> base_directory_from_variable(std::string_view variable);
// The variable that names `dir`, with its "$".
std::string_view base_directory_variable(BaseDirectory dir);
// "AppData" → app_data, exactly so written; nullopt for any other text.
std::optional<BaseDirectory> base_directory_from_name(std::string_view name);
// 14 → app_data; nullopt for a number that names no base directory.
std::optional<BaseDirectory> base_directory_from_number(std::uint64_t number);

// "unknown path": the folder cannot be determined on this system.
Error unknown_path();

// Reads the environment; tests hand in their own.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup process_environment();

// The path service. Folders follow the XDG base-directory rules: a variable that is unset, empty
// or not an absolute path counts as unset. The user's own folders (downloads, documents, …) come
// from the XDG user-dirs settings. Nothing is created on disk.
//
// A user folder that is the root, the home folder or a folder above it, or that holds one of the
// application's own folders, is unknown: the user-dirs tool names the home folder itself once the
// user deletes a folder such as "Downloads", and a scope that opens the downloads folder must not
// open the whole home with it. The links of these folders are resolved for this judgement.
class PathResolver {
 public:
  PathResolver(std::string identifier, EnvLookup env = process_environment(),
               std::filesystem::path executable_dir = {});

  Result<std::filesystem::path> resolve(BaseDirectory dir) const;

  Result<std::filesystem::path> app_config_dir() const { return resolve(BaseDirectory::app_config); }
  Result<std::filesystem::path> app_data_dir() const { return resolve(BaseDirectory::app_data); }
  Result<std::filesystem::path> app_local_data_dir() const { return resolve(BaseDirectory::app_local_data); }
  Result<std::filesystem::path> app_cache_dir() const { return resolve(BaseDirectory::app_cache); }
  Result<std::filesystem::path> app_log_dir() const { return resolve(BaseDirectory::app_log); }
  Result<std::filesystem::path> download_dir() const { return resolve(BaseDirectory::download); }

  // A scope path such as "$APPDATA/db/x.sqlite": the variable's folder joined with the rest.
  // Text that does not start with a known variable is returned as it stands.
  Result<std::filesystem::path> expand(std::string_view pattern) const;

 private:
  std::optional<std::filesystem::path> absolute_var(std::string_view name) const;
  std::optional<std::filesystem::path> home() const;
  std::optional<std::filesystem::path> xdg(std::string_view name, std::string_view fallback_below_home) const;
  std::optional<std::filesystem::path> user_dir(std::string_view name) const;
  // Whether a user folder takes in the home folder or the application's own folders.
  bool too_wide(const std::filesystem::path& folder) const;

  std::string identifier_;
  EnvLookup env_;
  std::filesystem::path executable_dir_;
};

}  // namespace shell
