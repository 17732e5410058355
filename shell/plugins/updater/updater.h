#pragma once

// The updater: built from the plug-in's configuration for one use, it asks the release feed
// whether a newer release exists and answers an update record, whose package download.h fetches
// and install.h installs.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/base/error.h"
#include "shell/core/base/semver.h"
#include "shell/core/base/url.h"
#include "shell/plugins/updater/update_record.h"
#include "shell/plugins/updater/updater_config.h"

namespace shell {
class App;
}

namespace shell::updater {

// The platform this build installs for; the platform key is "<os>-<arch>".
inline constexpr std::string_view k_os_name = "linux";
inline constexpr std::string_view k_arch_name = "x86_64";

inline constexpr std::string_view k_no_endpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view k_no_extract_path = "Failed to determine updater package extract path.";
inline constexpr std::string_view k_no_valid_release = "Could not fetch a valid release JSON from the remote";

// Decides whether a release is an update for the running version.
using VersionRule = std::function<bool(const Version& running, const Version& release)>;
// A release is an update when it is greater (build metadata takes part in the comparison).
bool newer_version_rule(const Version& running, const Version& release);
// A release is an update when it differs in any part ("allowDowngrades").
bool different_version_rule(const Version& running, const Version& release);

// What a caller may set on an updater beyond the configuration (the plug-in's check command).
struct UpdaterOptions {
  RequestSettings request;
  std::optional<std::string> target;  // a platform key used instead of the built-in one
  bool allow_downgrades = false;
};

struct Updater {
  std::string product_name;
  Version current_version;
  std::vector<Url> endpoints;
  std::string pubkey;
  InstallMode install_mode = InstallMode::passive;
  std::vector<std::string> installer_args;
  std::vector<std::string> process_arguments;
  std::filesystem::path extract_path;  // the folder of the running program's file
  std::string os_name;                 // "linux", or the platform key given instead
  std::string arch;                    // "x86_64"
  std::string platform_key;            // "linux-x86_64", or the key given instead
  RequestSettings request;
  VersionRule version_rule = newer_version_rule;
  PreExitHook pre_exit_hook;
  std::shared_ptr<InstallerLauncher> launcher;

  // Asks the release feed: nullopt when there is no newer release.
  Result<std::optional<UpdateRecord>> check() const;
};

// An updater from the updater plug-in's configuration, the package information and the process's
// command line.
Result<Updater> build_updater(App& app, UpdaterOptions options = {});

}  // namespace shell::updater
