#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shell/core/base/error.h"

namespace pelsor {

// The loopback server's port: chosen once at start-up, before the application exists, and read
// by the setup step to form the main window's address. A second write is refused with
// "Port already set: N".
shell::Result<void> set_app_port(std::uint16_t port);
std::optional<std::uint16_t> app_port();

// The origin of the main window's pages on the loopback server at `port` ("http://localhost:N"):
// the address the window opens, and the only remote origin allowed to send the program's own
// commands.
std::string loopback_origin(std::uint16_t port);

}  // namespace pelsor
