#include "shell/core/app/events.h"

#include <memory>
#include <vector>

namespace shell {

EventId EventBus::listen(std::string name, EventHandler handler) {
  std::lock_guard lock(mutex_);
  EventId id = next_++;
  listeners_.emplace(id, Listener{std::move(name), std::make_shared<EventHandler>(std::move(handler))});
  return id;
}

void EventBus::unlisten(EventId id) {
  std::shared_ptr<EventHandler> released;
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(id);
  if (it == listeners_.end()) return;
  released = std::move(it->second.handler);
  listeners_.erase(it);
}

void EventBus::emit(std::string_view name, const nlohmann::json& payload) const {
  // Handlers run without the lock so that they may emit, listen and unlisten themselves.
  std::vector<std::shared_ptr<EventHandler>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, listener] : listeners_) {
      if (listener.name == name) targets.push_back(listener.handler);
    }
  }
  if (targets.empty()) return;
  Event event{std::string(name), payload};
  for (const auto& handler : targets) (*handler)(event);
}

}  // namespace shell
