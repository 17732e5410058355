#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app/plugin.h"

namespace shell::deep_link {

inline constexpr std::string_view k_plugin_name = "deep-link";

// The deep link the program was started with: kept when the command line is exactly one address
// in a configured scheme, answered by "get_current" (a list with the address, or null) and
// announced with "deep-link://new-url" while the plug-in starts.
class DeepLinkPlugin final : public Plugin {
 public:
  // `command_line`: the program name as invoked, then the arguments.
  explicit DeepLinkPlugin(std::vector<std::string> command_line);
  DeepLinkPlugin();

  Result<void> start(App& app, const nlohmann::json* config) override;

  const std::optional<std::string>& current() const { return current_; }

 private:
  std::vector<std::string> command_line_;
  // Written once in start, before any command can arrive; read-only afterwards.
  std::optional<std::string> current_;
};

// With the process's own command line.
std::unique_ptr<Plugin> init();

}  // namespace shell::deep_link
