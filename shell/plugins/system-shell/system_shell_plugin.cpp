#include "shell/plugins/system-shell/system_shell_plugin.h"

#include "shell/core/app/app.h"
#include "shell/core/app/plugin_config.h"
#include "shell/core/bridge/args.h"
#include "shell/plugins/opener/gio_default_handler.h"
#include "shell/plugins/opener/opener_plugin.h"
#include "shell/plugins/opener/url_scope.h"

namespace shell::system_shell {

std::string open_not_allowed(std::string_view address) {
  return "the shell's open rule does not allow opening " + std::string(address);
}

// Starting a program may take a while: the command runs off the event loop. The address is
// opened in the form the rule judged: the scheme in lower case.
Result<void> SystemShellPlugin::open(const Call& call) const {
  auto address = SHELL_TRY(arg<std::string>(call, "path"));
  SHELL_TRY(opener::refuse_named_program(call));
  if (!open_allowed(address)) return fail(open_not_allowed(address));
  return opener::open_with_default_handler(opener::with_lower_scheme(address));
}

SystemShellPlugin::SystemShellPlugin() : Plugin(std::string(k_plugin_name)) {
  add_commands({command("open", RunsOn::runtime, [this](const Call& call) { return open(call); })});
}

Result<void> SystemShellPlugin::start(App&, const nlohmann::json* config) {
  auto rule = OpenRule::parse(config);
  if (!rule) return std::unexpected(plugin_config::invalid_entry(name(), rule.error().message));
  rule_ = std::move(*rule);
  return {};
}

std::unique_ptr<Plugin> init() { return std::make_unique<SystemShellPlugin>(); }

}  // namespace shell::system_shell
