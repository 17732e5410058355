#pragma once

// The updater's configuration entry, read once when the plug-in starts and kept for every updater
// built later.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/base/error.h"
#include "shell/core/base/url.h"

namespace shell::updater {

inline constexpr std::string_view k_insecure_endpoint_message =
    "The configured updater endpoint must use a secure protocol like `https`.";

// How much of the Windows installer the user sees.
enum class InstallMode { basic_ui, quiet, passive };

// "basicUi", "quiet", "passive": the configuration's own spelling.
std::string_view install_mode_name(InstallMode mode);

struct WindowsConfig {
  InstallMode install_mode = InstallMode::passive;
  std::vector<std::string> installer_args;
  friend bool operator==(const WindowsConfig&, const WindowsConfig&) = default;
};

struct UpdaterConfig {
  // Release-feed addresses, asked in this order. Empty is allowed here; building an updater
  // refuses it.
  std::vector<Url> endpoints;
  // The minisign public key as configured (Base64 of the key file), unchanged.
  std::string pubkey;
  bool dangerous_insecure_transport_protocol = false;
  // Absent: every setting in it has its default.
  std::optional<WindowsConfig> windows;

  InstallMode install_mode() const { return windows ? windows->install_mode : InstallMode::passive; }
  std::vector<std::string> installer_args() const {
    return windows ? windows->installer_args : std::vector<std::string>{};
  }

  // Reads the entry (null: no entry). Members:
  //   "endpoints"  list of URL texts, default empty; each must use https unless the flag is set
  //   "pubkey"     text, required
  //   "dangerousInsecureTransportProtocol" / "dangerous-insecure-transport-protocol"  bool, false
  //   "windows"    optional object: "installMode" / "install-mode" ("basicUi", "quiet",
  //                "passive"; default "passive"), "installerArgs" / "installer-args" (list of
  //                texts, default empty)
  // Other members are ignored. The error is the reason alone, without the entry's name.
  static Result<UpdaterConfig> parse(const nlohmann::json* entry);
};

}  // namespace shell::updater
