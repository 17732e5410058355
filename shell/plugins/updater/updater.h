#pragma once

// The updater: built from the plug-in's configuration for one use, it asks the release feed
// whether a newer release exists and answers an update record; the record's operations download
// the package (verifying its minisign signature), install it, or both.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/base/error.h"
#include "shell/core/base/semver.h"
#include "shell/core/base/url.h"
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
inline constexpr std::string_view k_invalid_binary = "invalid updater binary format";
inline constexpr std::string_view k_binary_not_in_archive = "binary for the current target not found in the archive";

// Request headers in the order they are sent; names keep the caller's spelling.
using Headers = std::vector<std::pair<std::string, std::string>>;

// How requests to the release server and for packages are made.
struct RequestSettings {
  Headers headers;
  std::optional<std::chrono::milliseconds> timeout;  // none: no time limit
  std::optional<std::string> proxy;                  // none: the system's proxy settings
};

// Decides whether a release is an update for the running version.
using VersionRule = std::function<bool(const Version& running, const Version& release)>;
// A release is an update when it is greater (build metadata takes part in the comparison).
bool newer_version_rule(const Version& running, const Version& release);
// A release is an update when it differs in any part ("allowDowngrades").
bool different_version_rule(const Version& running, const Version& release);

// Starts an installer. The install operation ends the process right after, without looking at
// whether the start worked.
class InstallerLauncher {
 public:
  virtual ~InstallerLauncher() = default;
  // `program` with `arguments`; `parameters` is the same arguments joined with single blanks,
  // the one text the installer is given on systems that pass a command line.
  virtual void open(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    const std::string& parameters) = 0;
};

// Starts the program as a process of its own, detached from this one.
std::shared_ptr<InstallerLauncher> system_launcher();

// Runs before an installation ends the process: the shell's pre-exit clean-up.
using PreExitHook = std::function<void()>;

// A date and time with offset, kept as its RFC 3339 text in normal form.
struct DateTime {
  std::string rfc3339;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// One newer release, with everything its download and installation need.
struct UpdateRecord {
  std::string version;          // normal form, never a leading "v"
  std::string current_version;  // the running version, normal form
  std::optional<DateTime> date;
  std::optional<std::string> body;
  Url download_url;
  std::string signature;  // Base64 of the minisign signature file
  nlohmann::json raw_json;  // the manifest as received
  std::string target;       // the operating-system name (or the platform key given instead)

  RequestSettings request;
  InstallMode install_mode = InstallMode::passive;
  std::vector<std::string> installer_args;
  std::vector<std::string> process_arguments;  // the program's own path first
  std::string product_name;
  std::string pubkey;  // Base64 of the minisign public key file
  PreExitHook pre_exit_hook;
  std::shared_ptr<InstallerLauncher> launcher;
};

// Called for every chunk of the package with its length and the announced total, if any.
using OnChunk = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> total)>;
// Called once after the last chunk, before the signature is checked; may block.
using OnFinish = std::function<void()>;

// Requests the package, collects it in memory, verifies its signature and answers the bytes.
Result<std::vector<std::uint8_t>> download(const UpdateRecord& record, const OnChunk& on_chunk,
                                           const OnFinish& on_finish);

// Turns the package into an installer on disk, runs the pre-exit hook, starts the installer and
// ends the process with exit code 0. Returns only with an error.
Result<void> install(const UpdateRecord& record, std::span<const std::uint8_t> bytes);

// download() followed at once by install(); returns only with an error.
Result<void> download_and_install(const UpdateRecord& record, const OnChunk& on_chunk,
                                  const OnFinish& on_finish);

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
