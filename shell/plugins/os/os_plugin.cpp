#include "shell/plugins/os/os_plugin.h"

#include <sys/utsname.h>

#include <cerrno>

#include "shell/core/base/os_error.h"

namespace shell::os {

namespace {

// This build runs on Linux only; another system gets its own backend and its own names.
constexpr std::string_view k_platform = "linux";
constexpr std::string_view k_os_type = "linux";

CommandHandler answer_text(std::string text) {
  return [text = std::move(text)](Invocation invocation) { invocation.reply.resolve(text); };
}

}  // namespace

Result<std::string> machine_arch() {
  struct utsname names {};
  if (::uname(&names) != 0) return fail(os_error_text(errno));
  return std::string(names.machine);
}

OsPlugin::OsPlugin() : Plugin(std::string(k_plugin_name)) {
  add_command("platform", answer_text(std::string(k_platform)));
  add_command("os_type", answer_text(std::string(k_os_type)));
  add_command("arch", [](Invocation invocation) {
    auto arch = machine_arch();
    if (!arch) return (void)invocation.reply.reject(arch.error().message);
    invocation.reply.resolve(*arch);
  });
}

Result<void> OsPlugin::start(App&, const nlohmann::json* config) {
  if (config != nullptr) config_ = *config;
  return {};
}

std::unique_ptr<Plugin> init() { return std::make_unique<OsPlugin>(); }

}  // namespace shell::os
