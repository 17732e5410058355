/*
 * Answers whether a caller may run a command, using the tables of a RuntimeAuthority. check_access
 * refuses a command that is listed as denied or is absent from the allowed table. It then keeps
 * each allowed entry whose execution context admits the origin and whose window or webview
 * patterns match the caller's labels. origin_admitted runs the same per-entry test over every
 * command and stops at the first hit. context_admits combines the origin kind, the split page
 * address and the loopback-port rule, and needs_access_check decides whether check_access runs at
 * all.
 */
#include "shell/core/access/access.h"

#include <algorithm>
#include <string>

namespace shell {

namespace {

// An empty pattern list matches no label.
bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(), [label](const GlobPattern& p) { return p.matches(label); });
}

// A page of this machine's loopback host served over http from another port than the program's own
// server: another program's page, whatever the patterns say.
bool foreign_loopback_page(const RuntimeAuthority& authority, const UrlComponents& page) {
  if (!authority.loopback_port || page.protocol != "http") return false;
  if (page.hostname != "localhost" && page.hostname != "127.0.0.1" && page.hostname != "[::1]") return false;
  // An address without a port means http's default port, 80.
  const std::string port = page.port.empty() ? "80" : page.port;
  return port != std::to_string(*authority.loopback_port);
}

bool context_admits(const RuntimeAuthority& authority, const ExecutionContext& context, const Origin& origin,
                    const std::optional<UrlComponents>& components) {
  // A local grant admits only local callers and a remote grant only remote callers; a remote
  // origin whose address did not split (components nullopt) is never admitted.
  if (context.kind == ExecutionContext::Kind::local) return origin.kind == Origin::Kind::local;
  return origin.kind == Origin::Kind::remote && components && context.pattern &&
         !foreign_loopback_page(authority, *components) && context.pattern->matches(*components);
}

}  // namespace

Result<std::vector<const ResolvedCommand*>> check_access(const RuntimeAuthority& authority, std::string_view command,
                                                         std::string_view window_label, std::string_view webview_label,
                                                         const Origin& origin) {
  auto refuse = [command] { return fail("Command " + std::string(command) + " not allowed by ACL"); };
  // Any denied entry for the key refuses the command outright, whatever its allowed entries say.
  if (authority.denied_commands.contains(command)) return refuse();
  auto found = authority.allowed_commands.find(command);
  if (found == authority.allowed_commands.end()) return refuse();

  // An origin made field by field, without Origin::remote, is split here.
  std::optional<UrlComponents> split_here;
  if (origin.kind == Origin::Kind::remote && !origin.components) {
    split_here = UrlComponents::split(origin.url);
  }
  // Refers to whichever split exists, so every entry below reuses one split instead of splitting
  // again.
  const std::optional<UrlComponents>& components = origin.components ? origin.components : split_here;

  std::vector<const ResolvedCommand*> admitted;
  for (const ResolvedCommand& entry : found->second) {
    if (!context_admits(authority, entry.context, origin, components)) continue;
    // Either label is enough: a matching webview pattern or a matching window pattern.
    if (any_matches(entry.webviews, webview_label) || any_matches(entry.windows, window_label)) {
      admitted.push_back(&entry);
    }
  }
  // No admitting entry gives the same message as a denied or unknown command.
  if (admitted.empty()) return refuse();
  return admitted;
}

bool origin_admitted(const RuntimeAuthority& authority, std::string_view window_label, std::string_view webview_label,
                     const Origin& origin) {
  std::optional<UrlComponents> split_here;
  if (origin.kind == Origin::Kind::remote && !origin.components) split_here = UrlComponents::split(origin.url);
  const std::optional<UrlComponents>& components = origin.components ? origin.components : split_here;
  for (const auto& [command, entries] : authority.allowed_commands) {
    for (const ResolvedCommand& entry : entries) {
      if (!context_admits(authority, entry.context, origin, components)) continue;
      if (any_matches(entry.webviews, webview_label) || any_matches(entry.windows, window_label)) return true;
    }
  }
  return false;
}

bool needs_access_check(const RuntimeAuthority& authority, std::string_view command) {
  // Every key starting with "plugin:" is checked; other commands are checked only when
  // check_app_commands is set.
  return command.starts_with("plugin:") || authority.check_app_commands;
}

}  // namespace shell
