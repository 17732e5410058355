#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "shell/core/app/plugin.h"
#include "shell/plugins/localhost/asset_server.h"

namespace shell::localhost {

inline constexpr std::string_view k_plugin_name = "localhost";

// Written, with ": " and the system's error, to standard error when the port cannot be bound.
inline constexpr std::string_view k_spawn_failure = "Unable to spawn server";

// Serves the application's asset table on "http://localhost:" + port from its start until the
// application goes. The port is bound before the start returns, so before any window can load
// from it; a port that cannot be bound ends the process (exit code 101 with k_spawn_failure),
// since whatever holds it would otherwise serve the application's pages.
class LocalhostPlugin final : public Plugin {
 public:
  explicit LocalhostPlugin(std::uint16_t port) : Plugin(std::string(k_plugin_name)), port_(port) {}

  Result<void> start(App& app, const nlohmann::json* config) override;

 private:
  std::uint16_t port_;
  std::unique_ptr<AssetServer> server_;
};

std::unique_ptr<Plugin> init(std::uint16_t port);

}  // namespace shell::localhost
