#pragma once

#include <cstdint>
#include <optional>

#include "shell/core/base/error.h"

namespace pelsor {

// The loopback server's port: chosen once at start-up, before the application exists, and read
// by the setup step to form the main window's address. A second write is refused with
// "Port already set: N".
shell::Result<void> set_app_port(std::uint16_t port);
std::optional<std::uint16_t> app_port();

}  // namespace pelsor
