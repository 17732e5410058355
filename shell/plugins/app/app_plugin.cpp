#include "shell/plugins/app/app_plugin.h"

#include "shell/core/app/app.h"
#include "shell/core/app/events.h"
#include "shell/core/bridge/args.h"

namespace shell::app_info {

std::string_view shell_version() { return SHELL_VERSION; }

AppPlugin::AppPlugin(std::optional<std::string> bundle_type)
    : Plugin(std::string(k_plugin_name)), bundle_type_(std::move(bundle_type)) {
  add_command("name", [](Invocation invocation) { invocation.reply.resolve(invocation.app->package_info().name); });
  add_command("version", [](Invocation invocation) {
    invocation.reply.resolve(invocation.app->package_info().version.to_string());
  });
  add_command("identifier", [](Invocation invocation) { invocation.reply.resolve(invocation.app->config().identifier); });
  add_command("shell_version", [](Invocation invocation) { invocation.reply.resolve(std::string(shell_version())); });
  add_command("bundle_type", [this](Invocation invocation) {
    invocation.reply.resolve(bundle_type_ ? nlohmann::json(*bundle_type_) : nlohmann::json(nullptr));
  });
  add_command("register_listener", [this](Invocation invocation) { register_listener(std::move(invocation)); });
  add_command("remove_listener", [this](Invocation invocation) { remove_listener(std::move(invocation)); });
}

void AppPlugin::register_listener(Invocation invocation) {
  auto name = arg_event_name(invocation);
  if (!name) return (void)invocation.reply.reject(name.error().message);
  auto handler = arg_channel(invocation, "handler");
  if (!handler) return (void)invocation.reply.reject(handler.error().message);
  {
    std::lock_guard lock(mutex_);
    // Listeners of pages that have gone are let go as new ones come.
    std::erase_if(listeners_, [](const auto& entry) { return !entry.second.open(); });
    listeners_.insert_or_assign({invocation.webview_label, *name, handler->id()}, *handler);
  }
  invocation.reply.resolve(nullptr);
}

void AppPlugin::remove_listener(Invocation invocation) {
  auto name = arg_event_name(invocation);
  if (!name) return (void)invocation.reply.reject(name.error().message);
  auto id = optional_arg_u64(invocation, "channelId");
  if (!id) return (void)invocation.reply.reject(id.error().message);
  if (!*id) return (void)invocation.reply.reject(invalid_args(invocation, "channelId", "missing field `channelId`").message);
  std::size_t removed = 0;
  {
    std::lock_guard lock(mutex_);
    removed = listeners_.erase({invocation.webview_label, *name, **id});
  }
  if (removed == 0) {
    return (void)invocation.reply.reject("listener for event " + *name + " with channel id " + std::to_string(**id) +
                                         " not found");
  }
  invocation.reply.resolve(nullptr);
}

std::unique_ptr<Plugin> init(std::optional<std::string> bundle_type) {
  return std::make_unique<AppPlugin>(std::move(bundle_type));
}

}  // namespace shell::app_info
