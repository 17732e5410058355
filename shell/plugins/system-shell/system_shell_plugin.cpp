#include "shell/plugins/system-shell/system_shell_plugin.h"

#include "shell/core/app/app.h"
#include "shell/core/app/plugin_config.h"
#include "shell/core/bridge/args.h"
#include "shell/plugins/opener/default_handler.h"
#include "shell/plugins/opener/opener_plugin.h"
#include "shell/plugins/opener/url_scope.h"

namespace shell::system_shell {

std::string open_not_allowed(std::string_view address) {
  return "the shell's open rule does not allow opening " + std::string(address);
}

SystemShellPlugin::SystemShellPlugin() : Plugin(std::string(k_plugin_name)) {
  add_command("open", [this](Invocation invocation) {
    auto address = arg<std::string>(invocation, "path");
    if (!address) return (void)invocation.reply.reject(address.error().message);
    if (auto refused = opener::refuse_named_program(invocation); !refused) {
      return (void)invocation.reply.reject(refused.error().message);
    }
    if (!open_allowed(*address)) return (void)invocation.reply.reject(open_not_allowed(*address));
    // Starting a program may take a while; the window goes on meanwhile.
    // Opened in the form the rule judged: the scheme in lower case.
    invocation.app->spawn([reply = invocation.reply, address = opener::with_lower_scheme(*address)] {
      reply.respond(opener::open_with_default_handler(address));
    });
  });
}

Result<void> SystemShellPlugin::start(App&, const nlohmann::json* config) {
  auto rule = OpenRule::parse(config);
  if (!rule) return std::unexpected(plugin_config::invalid_entry(name(), rule.error().message));
  rule_ = std::move(*rule);
  return {};
}

std::unique_ptr<Plugin> init() { return std::make_unique<SystemShellPlugin>(); }

}  // namespace shell::system_shell
