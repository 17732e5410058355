/*
 * Answers the page commands that report the application's name, version, identifier, shell version
 * and package kind, all read from the App or fixed at construction. It also keeps the pages' event
 * listeners: a map keyed by webview label, event name and channel id, guarded by `mutex_`.
 * Registering first drops channels that are no longer open, then inserts. Removing erases one
 * exact key and fails when nothing matched.
 */
#include "shell/plugins/app/app_plugin.h"

#include "shell/core/app/app.h"
#include "shell/core/app/events.h"
#include "shell/core/bridge/args.h"

namespace shell::app_info {

std::string_view shell_version() { return SHELL_VERSION; }

namespace {

// The commands that answer what the application is, named as pages name them.
namespace commands {

std::string name(const Call&, App& app) { return app.package_info().name; }
std::string version(const Call&, App& app) { return app.package_info().version.to_string(); }
std::string identifier(const Call&, App& app) { return app.config().identifier; }
std::string shell_version(const Call&) { return std::string(app_info::shell_version()); }

}  // namespace commands
}  // namespace

// A missing `bundle_type` makes the "bundle_type" command answer JSON null rather than an empty
// string.
AppPlugin::AppPlugin(std::optional<std::string> bundle_type)
    : Plugin(std::string(k_plugin_name)), bundle_type_(std::move(bundle_type)) {
  add_commands({
      command("name", RunsOn::loop, commands::name),
      command("version", RunsOn::loop, commands::version),
      command("identifier", RunsOn::loop, commands::identifier),
      command("shell_version", RunsOn::loop, commands::shell_version),
      command("bundle_type", RunsOn::loop,
              [this](const Call&) { return bundle_type_ ? nlohmann::json(*bundle_type_) : nlohmann::json(nullptr); }),
      command("register_listener", RunsOn::loop, [this](const Call& call) { return register_listener(call); }),
      command("remove_listener", RunsOn::loop, [this](const Call& call) { return remove_listener(call); }),
  });
}

// Registering the same webview, event and channel id again replaces the stored channel instead of
// adding a second entry.
Result<void> AppPlugin::register_listener(const Call& call) {
  auto name = SHELL_TRY(arg_event_name(call));
  auto handler = SHELL_TRY(arg_channel(call, "handler"));
  std::lock_guard lock(mutex_);
  // Listeners of pages that have gone are let go as new ones come.
  std::erase_if(listeners_, [](const auto& entry) { return !entry.second.open(); });
  // The key includes the calling webview's label, so two pages can use the same channel id and
  // event without overwriting each other.
  listeners_.insert_or_assign({call.webview_label, name, handler.id()}, handler);
  return {};
}

// Unlike register, this takes only the channel id, because the stored channel is found by its key.
Result<void> AppPlugin::remove_listener(const Call& call) {
  auto name = SHELL_TRY(arg_event_name(call));
  auto id = SHELL_TRY(optional_arg_u64(call, "channelId"));
  // The id is read as optional and then rejected by hand, so a missing id is reported as a
  // missing-field error on `channelId`.
  if (!id) return std::unexpected(invalid_args(call, "channelId", "missing field `channelId`"));
  std::size_t removed = 0;
  {
    // The lock is released before the failure message is built.
    std::lock_guard lock(mutex_);
    removed = listeners_.erase({call.webview_label, name, *id});
  }
  // The map's keys are unique, so `removed` is 0 or 1. Removing the same listener twice fails the
  // second time.
  if (removed == 0)
    return fail("listener for event " + name + " with channel id " + std::to_string(*id) + " not found");
  return {};
}

std::unique_ptr<Plugin> init(std::optional<std::string> bundle_type) {
  return std::make_unique<AppPlugin>(std::move(bundle_type));
}

}  // namespace shell::app_info
