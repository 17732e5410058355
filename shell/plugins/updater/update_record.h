#pragma once

// What the update check answers and the download and installation work from.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/base/url.h"
#include "shell/plugins/updater/launcher.h"
#include "shell/plugins/updater/updater_config.h"

namespace shell::updater {

// Request headers in the order they are sent; names keep the caller's spelling.
using Headers = std::vector<std::pair<std::string, std::string>>;

// How requests to the release server and for packages are made.
struct RequestSettings {
  Headers headers;
  std::optional<std::chrono::milliseconds> timeout;  // none: no time limit
  std::optional<std::string> proxy;                  // none: the system's proxy settings
};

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
  std::string signature;    // Base64 of the minisign signature file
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

}  // namespace shell::updater
