#include "shell/plugins/event/event_plugin.h"

#include <utility>

#include "shell/core/app/app.h"
#include "shell/core/bridge/args.h"
#include "shell/core/bridge/channel.h"

namespace shell::event {

namespace {

constexpr std::pair<std::string_view, EventTarget::Kind> k_target_kinds[] = {
    {"Any", EventTarget::Kind::any},
    {"AnyLabel", EventTarget::Kind::any_label},
    {"App", EventTarget::Kind::app},
    {"Window", EventTarget::Kind::window},
    {"Webview", EventTarget::Kind::webview},
    {"WebviewWindow", EventTarget::Kind::webview_window},
};

// An absent payload is null, like an event sent without one.
nlohmann::json payload_of(const Invocation& invocation) {
  const auto& args = std::get<nlohmann::json>(invocation.payload);
  auto it = args.find("payload");
  return it == args.end() ? nlohmann::json(nullptr) : *it;
}

void listen(Invocation invocation) {
  auto name = arg_event_name(invocation);
  if (!name) return (void)invocation.reply.reject(name.error().message);
  EventTarget target = EventTarget::any();
  if (auto given = optional_arg<nlohmann::json>(invocation, "target"); !given) {
    return (void)invocation.reply.reject(given.error().message);
  } else if (*given) {
    auto parsed = arg_event_target(invocation, "target");
    if (!parsed) return (void)invocation.reply.reject(parsed.error().message);
    target = std::move(*parsed);
  }
  auto handler = arg_channel(invocation, "handler");
  if (!handler) return (void)invocation.reply.reject(handler.error().message);
  EventId id =
      invocation.app->events().listen_page(std::move(*name), invocation.webview_label, std::move(target), *handler);
  invocation.reply.resolve(id);
}

void unlisten(Invocation invocation) {
  auto name = arg_event_name(invocation);
  if (!name) return (void)invocation.reply.reject(name.error().message);
  auto id = arg_u32(invocation, "eventId");
  if (!id) return (void)invocation.reply.reject(id.error().message);
  // A page removes only its own listeners; an id it does not own is no error, as after a second
  // removal.
  invocation.app->events().unlisten_page(*id, invocation.webview_label);
  invocation.reply.resolve(nullptr);
}

void emit(Invocation invocation) {
  auto name = arg_event_name(invocation);
  if (!name) return (void)invocation.reply.reject(name.error().message);
  invocation.app->emit(*name, payload_of(invocation));
  invocation.reply.resolve(nullptr);
}

void emit_to(Invocation invocation) {
  auto target = arg_event_target(invocation, "target");
  if (!target) return (void)invocation.reply.reject(target.error().message);
  auto name = arg_event_name(invocation);
  if (!name) return (void)invocation.reply.reject(name.error().message);
  invocation.app->emit_to(*target, *name, payload_of(invocation));
  invocation.reply.resolve(nullptr);
}

}  // namespace

Result<EventTarget> arg_event_target(const Invocation& invocation, std::string_view key) {
  auto value = arg_value(invocation, key);
  if (!value) return std::unexpected(value.error());
  const nlohmann::json& json = **value;
  if (json.is_string()) return EventTarget::labeled(json.get<std::string>());
  if (!json.is_object()) return std::unexpected(invalid_args(invocation, key, "expected a label or {kind, label}"));
  auto kind = json.find("kind");
  if (kind == json.end() || !kind->is_string()) {
    return std::unexpected(invalid_args(invocation, key, "missing field `kind`"));
  }
  EventTarget target;
  bool known = false;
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
  add_command("listen", listen);
  add_command("unlisten", unlisten);
  add_command("emit", emit);
  add_command("emit_to", emit_to);
}

std::unique_ptr<Plugin> init() { return std::make_unique<EventPlugin>(); }

}  // namespace shell::event
