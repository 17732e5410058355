#pragma once

// Where the application keeps its files and where the user's folders are, on this platform.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/base/error.h"

namespace shell {

// The folders that file-access scopes name with a variable ("$APPDATA", "$DOWNLOAD", …).
enum class BaseDirectory {
  audio, cache, config, data, local_data, document, download, picture, public_share, video,
  resource, temp, app_config, app_data, app_local_data, app_cache, app_log, desktop, executable,
  font, home, runtime, template_dir, log,
};

// "$APPDATA" → app_data; nullopt for a name that is no base-directory variable.
std::optional<BaseDirectory> base_directory_from_variable(std::string_view variable);
// The variable that names `dir`, with its "$".
std::string_view base_directory_variable(BaseDirectory dir);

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
