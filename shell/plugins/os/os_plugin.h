#pragma once

// The operating-system plug-in: facts about the system for page script. Its configuration entry
// "os" is kept as it is given; nothing in it changes the plug-in's behaviour.
//
// platform and os_type name the system the program runs on; arch is the machine's hardware name
// as the kernel reports it ("x86_64", "aarch64").

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/app/plugin.h"

namespace shell::os {

inline constexpr std::string_view k_plugin_name = "os";

class OsPlugin final : public Plugin {
 public:
  OsPlugin();

  Result<void> start(App& app, const nlohmann::json* config) override;

  // The entry as the configuration holds it; nullopt when there is none.
  const std::optional<nlohmann::json>& config() const { return config_; }

 private:
  std::optional<nlohmann::json> config_;
};

std::unique_ptr<Plugin> init();

}  // namespace shell::os
