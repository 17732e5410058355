#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "shell/core/app/app.h"
#include "src/host/web_storage_folders.h"

namespace pelsor {

// What start-up takes from the platform; main passes the real ones, tests their own.
struct StartupServices {
  // Given the port of the last start, when one is known, to try first.
  std::function<std::optional<std::uint16_t>(std::optional<std::uint16_t> preferred)> find_free_port;
  std::function<shell::Context()> create_context;
  // Given the folders for what pages store; none: nothing of it is kept on disk.
  std::function<shell::Result<std::unique_ptr<shell::Backend>>(const std::optional<WebStorageFolders>& folders)>
      create_backend;
};

// Registers the program's plug-ins on `builder` in their start order, with the setup step, the
// managed state and the command handler. Start-up and the tests build from this one list, so a
// test of the program's plug-ins cannot drift from what the program starts.
void register_plugins(shell::Builder& builder, std::uint16_t port);

// The whole start-up: port (the last start's first), port cell, builder, context on its own 8 MiB
// thread, folders for what pages store, build, the port kept for the next start, run. Never
// returns: the event loop ends the process, and every start-up failure ends it with exit code 101.
[[noreturn]] void start(const StartupServices& services);

}  // namespace pelsor
