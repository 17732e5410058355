#pragma once

// Named events ("service://name") with a JSON payload, delivered to native listeners and to the
// pages that listen through their channels.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/base/error.h"
#include "shell/core/bridge/channel.h"

namespace shell {

using EventId = std::uint32_t;

struct Event {
  std::string name;
  nlohmann::json payload;
};

using EventHandler = std::function<void(const Event&)>;

// Whom an event is addressed to, or whom a page listens as. Windows and webviews share labels
// here, so every kind with a label names the same thing.
struct EventTarget {
  enum class Kind { any, any_label, app, window, webview, webview_window };
  Kind kind = Kind::any;
  std::string label;  // kinds other than any and app

  static EventTarget any() { return {}; }
  static EventTarget labeled(std::string label) { return {Kind::any_label, std::move(label)}; }
  bool has_label() const { return kind != Kind::any && kind != Kind::app; }
};

// An event name has letters, digits, "-", "/", ":" and "_" only, and at least one of them.
bool is_valid_event_name(std::string_view name);
// The text given for one that is not.
inline constexpr std::string_view k_invalid_event_name =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// The event name in the argument "event" of a page command, checked as above.
Result<std::string> arg_event_name(const Call& invocation);

class EventBus {
 public:
  EventId listen(std::string name, EventHandler handler);
  // A page in `webview` listens through `channel`, as `target` (any: as its own webview). Each
  // event reaches it as the message {event, id, payload}.
  EventId listen_page(std::string name, std::string webview, EventTarget target, Channel channel);
  // Removes a listener; a page's removal names its webview and takes only its own listeners.
  void unlisten(EventId id);
  bool unlisten_page(EventId id, std::string_view webview);

  // Every listener of `name`, native and page, whatever it listens as. Native handlers run on the
  // calling thread, in the order they started listening. A listener may listen or unlisten from
  // inside its handler; that takes effect from the next emit.
  void emit(std::string_view name, const nlohmann::json& payload) const;
  // The listeners that `target` addresses: any is everyone (as emit); app the native listeners and
  // pages listening as the app; a label the pages of that webview that listen as themselves and
  // the pages that listen as that label.
  void emit_to(const EventTarget& target, std::string_view name, const nlohmann::json& payload) const;

  // The page in `webview` has been replaced or has gone: its listeners go with it.
  void forget_page(std::string_view webview);
  std::size_t page_listeners() const;

 private:
  struct Listener {
    std::string name;
    std::shared_ptr<EventHandler> handler;  // native listeners
    std::optional<Channel> channel;         // page listeners
    std::string webview;
    EventTarget target;
  };
  void deliver(std::optional<EventTarget> target, std::string_view name, const nlohmann::json& payload) const;
  static bool addressed(const Listener& listener, const EventTarget& target);

  mutable std::mutex mutex_;
  mutable std::map<EventId, Listener> listeners_;
  EventId next_ = 1;
};

}  // namespace shell
