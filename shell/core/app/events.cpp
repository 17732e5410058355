/*
 * Keeps one map of listeners under a mutex, keyed by increasing ids, where each entry holds either
 * a native handler or a page channel tagged with its webview and the target it listens as. Both
 * emit and emit_to go through deliver, which collects matches under the lock, runs handlers and
 * sends messages after releasing it, then locks again to drop page listeners whose send failed.
 */
#include "shell/core/app/events.h"

#include "shell/core/bridge/args.h"

#include <memory>
#include <vector>

namespace shell {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Letters and digits are checked by ASCII range, so any non-ASCII byte fails: "app:ready"
    // passes, "app ready" fails at the space.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::string> arg_event_name(const Call& invocation) {
  auto name = arg<std::string>(invocation, "event");
  // A missing or mistyped argument returns the reader's own error unchanged.
  if (!name) return name;
  if (!is_valid_event_name(*name)) return std::unexpected(invalid_args(invocation, "event", k_invalid_event_name));
  return name;
}

EventId EventBus::listen(std::string name, EventHandler handler) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and grow by one, so the std::map's order is start order, which is why native
  // handlers run in the order they started listening.
  EventId id = next_++;
  listeners_.emplace(
      id,
      Listener{
          std::move(name), std::make_shared<EventHandler>(std::move(handler)), std::nullopt, {}, EventTarget::any()});
  return id;
}

EventId EventBus::listen_page(std::string name, std::string webview, EventTarget target, Channel channel) {
  std::lock_guard lock(mutex_);
  EventId id = next_++;
  listeners_.emplace(id, Listener{std::move(name), nullptr, std::move(channel), std::move(webview), std::move(target)});
  return id;
}

void EventBus::unlisten(EventId id) {
  // Declared before the lock so it is destroyed after the unlock: the handler's destructor runs
  // without the mutex, and a deliver already holding a copy keeps it alive until it has run.
  std::shared_ptr<EventHandler> released;
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(id);
  if (it == listeners_.end()) return;
  released = std::move(it->second.handler);
  listeners_.erase(it);
}

bool EventBus::unlisten_page(EventId id, std::string_view webview) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(id);
  // Native listeners and listeners of another webview are refused; false tells the caller nothing
  // was removed.
  if (it == listeners_.end() || !it->second.channel || it->second.webview != webview) return false;
  listeners_.erase(it);
  return true;
}

bool EventBus::addressed(const Listener& listener, const EventTarget& target) {
  if (target.kind == EventTarget::Kind::any) return true;
  if (target.kind == EventTarget::Kind::app) {
    return !listener.channel || listener.target.kind == EventTarget::Kind::app;
  }
  if (!listener.channel) return false;
  // A page listening as any counts as its own webview: listening in "main", it is reached by
  // emit_to(labeled("main")).
  if (listener.target.kind == EventTarget::Kind::any) return listener.webview == target.label;
  // Otherwise the page's own target must carry the same label; a page listening as app is never
  // reached by a label.
  return listener.target.has_label() && listener.target.label == target.label;
}

void EventBus::emit(std::string_view name, const nlohmann::json& payload) const {
  deliver(std::nullopt, name, payload);
}

void EventBus::emit_to(const EventTarget& target, std::string_view name, const nlohmann::json& payload) const {
  deliver(target, name, payload);
}

void EventBus::deliver(std::optional<EventTarget> target, std::string_view name, const nlohmann::json& payload) const {
  // Handlers run without the lock so that they may emit, listen and unlisten themselves.
  std::vector<std::shared_ptr<EventHandler>> handlers;
  std::vector<std::pair<EventId, Channel>> pages;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, listener] : listeners_) {
      if (listener.name != name || (target && !addressed(listener, *target))) continue;
      if (listener.channel) {
        // The channel is copied so the send below never touches the map after the lock is
        // released.
        pages.emplace_back(id, *listener.channel);
      } else {
        handlers.push_back(listener.handler);
      }
    }
  }
  if (!handlers.empty()) {
    // Built only when a native handler matched; every handler gets the same Event.
    Event event{std::string(name), payload};
    for (const auto& handler : handlers) (*handler)(event);
  }
  std::vector<EventId> gone;
  for (const auto& [id, channel] : pages) {
    // A failed send marks that listener for removal.
    if (!channel.send_json({{"event", name}, {"id", id}, {"payload", payload}})) gone.push_back(id);
  }
  // A page that navigated or went away took its channels with it: its listeners go too.
  if (!gone.empty()) {
    std::lock_guard lock(mutex_);
    // An id already removed meanwhile by an unlisten is simply absent from the map.
    for (EventId id : gone) listeners_.erase(id);
  }
}

void EventBus::forget_page(std::string_view webview) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const auto& entry) { return entry.second.channel && entry.second.webview == webview; });
}

std::size_t EventBus::page_listeners() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [id, listener] : listeners_) count += listener.channel ? 1 : 0;
  return count;
}

}  // namespace shell
