#pragma once

// The system-shell plug-in, named "shell" in the configuration and in page script's commands:
// opening addresses with the system's programs. At start it reads which addresses its open command
// accepts; `open` hands an accepted address to the desktop's default program for it.

#include <memory>
#include <optional>
#include <string_view>

#include "shell/core/app/plugin.h"
#include "shell/plugins/system-shell/open_rule.h"

namespace shell::system_shell {

inline constexpr std::string_view k_plugin_name = "shell";

// "the shell's open rule does not allow opening ADDRESS"
std::string open_not_allowed(std::string_view address);

class SystemShellPlugin final : public Plugin {
 public:
  SystemShellPlugin();

  Result<void> start(App& app, const nlohmann::json* config) override;

  // Whether the open command may open `address`; false when opening is off or before the start.
  bool open_allowed(std::string_view address) const { return rule_ && rule_->allows(address); }
  bool open_enabled() const { return rule_ && rule_->enabled(); }

 private:
  // The command "open": opens the address in `path` with the system's default program.
  Result<void> open(const Call& call) const;

  std::optional<OpenRule> rule_;
};

std::unique_ptr<Plugin> init();

}  // namespace shell::system_shell
