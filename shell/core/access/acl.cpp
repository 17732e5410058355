/*
 * Builds the compiled forms of the access data: a remote execution context from its URL pattern
 * text, a command grant from its label and URL pattern texts, and the runtime authority from the
 * resolved tables. Each compile step passes the first error up unchanged and returns nothing
 * partial.
 */
#include "shell/core/access/acl.h"

namespace shell {

Result<ExecutionContext> ExecutionContext::remote(std::string_view url_pattern) {
  auto pattern = UrlPattern::compile(url_pattern);
  if (!pattern) return std::unexpected(pattern.error());
  // The pattern text is kept beside the compiled pattern because equality compares only the kind
  // and the text.
  return ExecutionContext{Kind::remote, std::string(url_pattern),
                          std::make_shared<const UrlPattern>(std::move(*pattern))};
}

Result<ResolvedCommand> ResolvedCommand::compile(std::optional<std::string_view> remote_url,
                                                 std::span<const std::string> windows,
                                                 std::span<const std::string> webviews,
                                                 std::optional<std::uint64_t> scope_id) {
  // Windows are compiled first, then the remote pattern, then webviews, so a bad window glob is
  // the error reported even when later texts are also bad. Without remote_url the context stays
  // local.
  ResolvedCommand command;
  command.scope_id = scope_id;
  command.windows.reserve(windows.size());
  for (const auto& text : windows) {
    auto glob = GlobPattern::compile(text);
    if (!glob) return std::unexpected(glob.error());
    command.windows.push_back(std::move(*glob));
  }
  if (remote_url) {
    auto context = ExecutionContext::remote(*remote_url);
    if (!context) return std::unexpected(context.error());
    command.context = std::move(*context);
  }
  command.webviews.reserve(webviews.size());
  for (const auto& text : webviews) {
    auto glob = GlobPattern::compile(text);
    if (!glob) return std::unexpected(glob.error());
    command.webviews.push_back(std::move(*glob));
  }
  return command;
}

RuntimeAuthority RuntimeAuthority::build(ManifestTable manifests, ResolvedTables tables) {
  RuntimeAuthority authority;
  authority.manifests = std::move(manifests);
  authority.allowed_commands = std::move(tables.allowed_commands);
  authority.denied_commands = std::move(tables.denied_commands);
  authority.command_scopes = std::move(tables.command_scopes);
  authority.global_scopes = std::move(tables.global_scopes);
  authority.check_app_commands = tables.check_app_commands;
  // Each command-scope id gets one empty store; the global cache comes from its member
  // initializer.
  for (const auto& [key, scope] : authority.command_scopes) {
    authority.command_scope_cache.emplace(key, std::make_unique<ScopeStateStore>());
  }
  return authority;
}

}  // namespace shell
