#pragma once

// The access query the command bridge runs for every plug-in command before any of its work.

#include <string>
#include <string_view>
#include <vector>

#include "shell/core/acl.h"
#include "shell/core/error.h"

namespace shell {

// Who sent a command: a page the shell serves itself (local), or any other page (remote) with its
// address as the engine reports it ("http://localhost:41234", or a full page address).
struct Origin {
  enum class Kind { local, remote };
  Kind kind = Kind::local;
  std::string url;  // remote only

  static Origin local() { return {Kind::local, {}}; }
  static Origin remote(std::string url) { return {Kind::remote, std::move(url)}; }
};

// The allowed-command entries of `command` that admit this caller, in table order. A command with
// no admitting entry (or one that is denied) is refused with "Command {command} not allowed by ACL".
Result<std::vector<const ResolvedCommand*>> check_access(const RuntimeAuthority& authority,
                                                         std::string_view command,
                                                         std::string_view window_label,
                                                         std::string_view webview_label,
                                                         const Origin& origin);

}  // namespace shell
