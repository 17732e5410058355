#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "shell/core/app/plugin.h"
#include "shell/plugins/localhost/serving_thread.h"

namespace shell::localhost {

inline constexpr std::string_view k_plugin_name = "localhost";

// Serves the application's asset table on "http://localhost:" + port from the moment it starts
// until the application goes. A port that cannot be bound is reported on standard error only; the
// application starts all the same.
class LocalhostPlugin final : public Plugin {
 public:
  explicit LocalhostPlugin(std::uint16_t port) : Plugin(std::string(k_plugin_name)), port_(port) {}

  Result<void> start(App& app, const nlohmann::json* config) override;

 private:
  std::uint16_t port_;
  std::unique_ptr<ServingThread> serving_;
};

std::unique_ptr<Plugin> init(std::uint16_t port);

}  // namespace shell::localhost
