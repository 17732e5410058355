/*
 * Starts the asset server on the plugin's port and holds it in server_; a failure to bind cleans
 * up the application and ends the process.
 */
#include "shell/plugins/localhost/localhost_plugin.h"

#include <string>

#include "shell/core/app/app.h"
#include "shell/core/base/fatal.h"

namespace shell::localhost {

Result<void> LocalhostPlugin::start(App& app, const nlohmann::json*) {
  // Without an asset table the start fails as an ordinary error, with no cleanup or exit.
  if (!app.context().assets) return fail("the application has no asset table to serve");
  auto server = AssetServer::start(*app.context().assets, port_);
  if (!server) {
    app.cleanup_before_exit();
    fatal(std::string(k_spawn_failure) + ": " + server.error().message);
  }
  server_ = std::move(*server);
  return {};
}

std::unique_ptr<Plugin> init(std::uint16_t port) { return std::make_unique<LocalhostPlugin>(port); }

}  // namespace shell::localhost
