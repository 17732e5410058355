#pragma once

// The application's one access capability, "main": which native services page script may use,
// from which pages and in which windows.

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "shell/core/access/capability.h"
#include "shell/core/base/error.h"

namespace pelsor {

inline constexpr std::string_view k_capability_identifier = "main";

// One entry of the capability: a permission identifier and, for the entries that have one, the
// paths that its own scope allows.
struct PermissionText {
  std::string_view identifier;
  std::optional<std::span<const std::string_view>> scope_allow = std::nullopt;
};

inline constexpr std::array<std::string_view, 2> k_fs_scope_paths = {"$APPDATA/*", "$DOWNLOAD/*"};

inline constexpr auto k_capability_permissions = std::to_array<PermissionText>({
    {"core:path:default"},
    {"core:event:default"},
    {"core:window:default"},
    {"core:app:default"},
    {"core:resources:default"},
    {"core:menu:default"},
    {"core:tray:default"},
    {"process:allow-restart"},
    {"opener:default"},
    {"deep-link:default"},
    {"dialog:default"},
    {"sql:allow-load"},
    {"sql:allow-execute"},
    {"sql:allow-select"},
    {"sql:allow-close"},
    {"os:allow-platform"},
    {"os:allow-os-type"},
    {"os:allow-arch"},
    {"shell:allow-open"},
    {"fs:default"},
    {"fs:allow-download-write-recursive"},
    {"fs:allow-app-read-recursive"},
    {"fs:allow-app-write-recursive"},
    {"fs:allow-appcache-read-recursive"},
    {"fs:allow-appcache-write-recursive"},
    {"fs:write-all"},
    {"fs:read-all"},
    {"fs:scope", k_fs_scope_paths},
    {"updater:default"},
});

// The main window's pages come from the loopback server on a port chosen at start-up.
inline constexpr std::string_view k_capability_remote_url = "http://localhost:*";
inline constexpr std::string_view k_capability_window = "*";

// The texts the capability is made of; construction swaps them only in tests.
struct CapabilityTexts {
  std::array<PermissionText, k_capability_permissions.size()> permissions = k_capability_permissions;
  std::string_view remote_url = k_capability_remote_url;
  std::string_view window = k_capability_window;
};

// Parses the permission identifiers in list order; the first that does not parse is the error.
// Pattern texts are kept as they are, to be compiled where the command entries are built.
shell::Result<shell::Capability> build_capability(const CapabilityTexts& texts = {});

}  // namespace pelsor
