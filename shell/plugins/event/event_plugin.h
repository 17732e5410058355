#pragma once

#include <memory>
#include <string_view>

#include "shell/core/app/events.h"
#include "shell/core/app/plugin.h"
#include "shell/core/bridge/invocation.h"

namespace shell::event {

inline constexpr std::string_view k_plugin_name = "event";

// Pages listen to named events through a channel, stop listening, and emit events to every
// listener (native and page) or to those of one window or webview.
class EventPlugin final : public Plugin {
 public:
  EventPlugin();
};

// The event target an argument names: a label (as "AnyLabel"), or {kind, label} with kind "Any",
// "AnyLabel", "App", "Window", "Webview" or "WebviewWindow" (every kind but "Any" and "App" needs
// a label).
Result<EventTarget> arg_event_target(const Call& invocation, std::string_view key);

std::unique_ptr<Plugin> init();

}  // namespace shell::event
