/*
 * Builds the single access capability from its texts. Permission identifiers are parsed in order,
 * and the first failure returns an error that names the identifier, while the URL and window
 * patterns are kept as plain text.
 */
#include "src/context/capability.h"

namespace pelsor {

shell::Result<shell::Capability> build_capability(const CapabilityTexts& texts) {
  std::vector<shell::PermissionEntry> permissions;
  permissions.reserve(texts.permissions.size());
  for (const PermissionText& text : texts.permissions) {
    auto identifier = shell::PermissionIdentifier::parse(std::string(text.identifier));
    if (!identifier) {
      return shell::fail("permission \"" + std::string(text.identifier) + "\": " + identifier.error().message());
    }
    std::optional<shell::PermissionScope> scope;
    if (text.scope_allow) {
      std::vector<shell::Json> allow;
      // Each allowed path becomes an object {"path": p}; the deny list stays absent.
      for (std::string_view path : *text.scope_allow) {
        allow.push_back(shell::Json::object({{"path", std::string(path)}}));
      }
      scope = shell::PermissionScope{.allow = std::move(allow), .deny = std::nullopt};
    }
    // Entries without scope_allow get no scope at all, which is not the same as an empty scope.
    permissions.push_back({std::move(*identifier), std::move(scope)});
  }

  return shell::Capability{
      .identifier = std::string(k_capability_identifier),
      .description = "",
      .remote = shell::CapabilityRemote{.urls = {std::string(texts.remote_url)}},
      .local = true,
      .windows = {std::string(texts.window)},
      .webviews = {},
      .permissions = std::move(permissions),
      .platforms = std::nullopt,
  };
}

}  // namespace pelsor
