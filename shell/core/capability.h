#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

using Json = nlohmann::json;

// "manifest:permission", split at the last colon. Parsed by PermissionIdentifier::parse.
struct PermissionIdentifier {
  std::string text;
  std::size_t separator = 0;  // position of the last ':' (0 when there is none)

  friend bool operator==(const PermissionIdentifier&, const PermissionIdentifier&) = default;
};

struct PermissionScope {
  std::optional<std::vector<Json>> allow;
  std::optional<std::vector<Json>> deny;
  friend bool operator==(const PermissionScope&, const PermissionScope&) = default;
};

// A permission named plainly, or named together with a scope of its own.
struct PermissionEntry {
  PermissionIdentifier identifier;
  std::optional<PermissionScope> scope;
  friend bool operator==(const PermissionEntry&, const PermissionEntry&) = default;
};

enum class Platform { Linux, MacOS, Windows, Android, IOS };

struct CapabilityRemote {
  std::vector<std::string> urls;
  friend bool operator==(const CapabilityRemote&, const CapabilityRemote&) = default;
};

struct Capability {
  std::string identifier;
  std::string description;
  std::optional<CapabilityRemote> remote;
  bool local = true;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<PermissionEntry> permissions;
  std::optional<std::vector<Platform>> platforms;
  friend bool operator==(const Capability&, const Capability&) = default;
};

}  // namespace shell
