#pragma once

// The access query the command bridge runs for every plug-in command before any of its work.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/access/acl.h"
#include "shell/core/access/url_pattern.h"
#include "shell/core/base/error.h"

namespace shell {

// Who sent a command: a page the shell serves itself (local), or any other page (remote) with its
// address as the engine reports it ("http://localhost:41234", or a full page address).
struct Origin {
  enum class Kind { local, remote };
  Kind kind = Kind::local;
  std::string url;  // remote only
  // remote only: `url` split once, so that checking many entries does not split it again;
  // nullopt when `url` is not an address (a sandboxed frame's "null"), which no pattern matches.
  std::optional<UrlComponents> components;

  static Origin local() { return {Kind::local, {}, std::nullopt}; }
  static Origin remote(std::string url) {
    auto components = UrlComponents::split(url);
    return {Kind::remote, std::move(url), std::move(components)};
  }
};

// The allowed-command entries of `command` that admit this caller, in table order. A command with
// no admitting entry (or one that is denied) is refused with "Command {command} not allowed by ACL".
Result<std::vector<const ResolvedCommand*>> check_access(const RuntimeAuthority& authority, std::string_view command,
                                                         std::string_view window_label, std::string_view webview_label,
                                                         const Origin& origin);

// Whether the tables admit some command from `origin` in that window or webview: whether a page
// there may use the bridge at all.
bool origin_admitted(const RuntimeAuthority& authority, std::string_view window_label, std::string_view webview_label,
                     const Origin& origin);

// Whether `command` must pass check_access at all: plug-in commands always, the application's
// own commands only when the authority asks for it.
bool needs_access_check(const RuntimeAuthority& authority, std::string_view command);

}  // namespace shell
