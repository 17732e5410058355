#pragma once

// The parts of the ipc scheme transport that do not touch the engine: who called, and what the
// request's body means.

#include <optional>
#include <string_view>

#include "shell/core/access/access.h"
#include "shell/core/base/error.h"
#include "shell/core/bridge/invocation.h"

namespace shell::linux_gtk {

// The scheme of the pages the shell serves itself.
inline constexpr std::string_view k_app_scheme = "pelsor";
inline constexpr std::string_view k_ipc_scheme = "ipc";

// The caller as the engine's Origin header names it: the shell's own pages are local, every other
// page (a sandboxed frame's "null" included) is remote with that origin.
Origin origin_from_header(std::string_view header);

// The command name of an ipc request path ("/plugin%3Asql%7Cexecute"); fails for a path that is
// empty or not properly percent-encoded.
Result<std::string> command_from_path(std::string_view path);

// A text body (the page sent a string) holds the arguments as JSON; anything else is raw bytes.
Result<Payload> payload_from_body(std::optional<std::string_view> content_type, Bytes body);

}  // namespace shell::linux_gtk
