/*
 * The event plug-in's page commands: listen registers a page channel for a named event on a
 * target, unlisten drops one of the calling webview's listeners by id, emit sends to every
 * listener and emit_to only to those a target names. Page arguments for targets are parsed by
 * arg_event_target through the kind table, and every command runs on the loop.
 */
#include "shell/plugins/event/event_plugin.h"

#include <utility>

#include "shell/core/app/app.h"
#include "shell/core/bridge/args.h"
#include "shell/core/bridge/channel.h"

namespace shell::event {

namespace {

// Names as pages write them; the texts are distinct, so a given kind matches at most one row.
constexpr std::pair<std::string_view, EventTarget::Kind> k_target_kinds[] = {
    {"Any", EventTarget::Kind::any},         {"AnyLabel", EventTarget::Kind::any_label},
    {"App", EventTarget::Kind::app},         {"Window", EventTarget::Kind::window},
    {"Webview", EventTarget::Kind::webview}, {"WebviewWindow", EventTarget::Kind::webview_window},
};

// An absent payload is null, like an event sent without one.
nlohmann::json payload_of(const Call& call) {
  const auto& args = std::get<nlohmann::json>(call.payload);
  auto it = args.find("payload");
  return it == args.end() ? nlohmann::json(nullptr) : *it;
}

Result<EventId> listen(const Call& call, App& app) {
  auto name = SHELL_TRY(arg_event_name(call));
  EventTarget target = EventTarget::any();
  // With no target given, the listener hears the event from every target.
  if (SHELL_TRY(optional_arg<nlohmann::json>(call, "target"))) target = SHELL_TRY(arg_event_target(call, "target"));
  auto handler = SHELL_TRY(arg_channel(call, "handler"));
  // The listener is tied to the calling webview's label, which is what unlisten later checks
  // ownership against.
  return app.events().listen_page(std::move(name), call.webview_label, std::move(target), handler);
}

// A page removes only its own listeners; an id it does not own is no error, as after a second
// removal.
Result<void> unlisten(const Call& call, App& app) {
  // The name is still checked, so a malformed one is refused even though only the id is used.
  SHELL_TRY(arg_event_name(call));
  auto id = SHELL_TRY(arg_u32(call, "eventId"));
  app.events().unlisten_page(id, call.webview_label);
  return {};
}

Result<void> emit(const Call& call, App& app) {
  auto name = SHELL_TRY(arg_event_name(call));
  app.emit(name, payload_of(call));
  return {};
}

Result<void> emit_to(const Call& call, App& app) {
  // The target is read before the name, so a call with both wrong reports the target.
  auto target = SHELL_TRY(arg_event_target(call, "target"));
  auto name = SHELL_TRY(arg_event_name(call));
  app.emit_to(target, name, payload_of(call));
  return {};
}

}  // namespace

Result<EventTarget> arg_event_target(const Call& invocation, std::string_view key) {
  auto value = arg_value(invocation, key);
  if (!value) return std::unexpected(value.error());
  const nlohmann::json& json = **value;
  // A bare string names a label with kind AnyLabel.
  if (json.is_string()) return EventTarget::labeled(json.get<std::string>());
  if (!json.is_object()) return std::unexpected(invalid_args(invocation, key, "expected a label or {kind, label}"));
  auto kind = json.find("kind");
  if (kind == json.end() || !kind->is_string()) {
    return std::unexpected(invalid_args(invocation, key, "missing field `kind`"));
  }
  EventTarget target;
  bool known = false;
  // The loop does not stop at a match; with distinct texts only one row can set `kind`.
  for (const auto& [text, value_kind] : k_target_kinds) {
    if (*kind == text) {
      target.kind = value_kind;
      known = true;
    }
  }
  if (!known) {
    return std::unexpected(invalid_args(invocation, key,
                                        "unknown kind `" + kind->get<std::string>() +
                                            "`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, "
                                            "`WebviewWindow`"));
  }
  // Kinds other than Any and App need a label: {"kind":"Window"} alone fails, while for
  // {"kind":"App","label":"x"} the label is not read.
  if (target.has_label()) {
    auto label = json.find("label");
    if (label == json.end() || !label->is_string()) {
      return std::unexpected(invalid_args(invocation, key, "missing field `label`"));
    }
    target.label = label->get<std::string>();
  }
  return target;
}

EventPlugin::EventPlugin() : Plugin(std::string(k_plugin_name)) {
  add_commands({
      command("listen", RunsOn::loop, listen),
      command("unlisten", RunsOn::loop, unlisten),
      command("emit", RunsOn::loop, emit),
      command("emit_to", RunsOn::loop, emit_to),
  });
}

std::unique_ptr<Plugin> init() { return std::make_unique<EventPlugin>(); }

}  // namespace shell::event
