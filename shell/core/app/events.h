#pragma once

// Named events ("service://name") with a JSON payload, delivered to native listeners.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

using EventId = std::uint32_t;

struct Event {
  std::string name;
  nlohmann::json payload;
};

using EventHandler = std::function<void(const Event&)>;

class EventBus {
 public:
  EventId listen(std::string name, EventHandler handler);
  void unlisten(EventId id);
  // Calls every listener of `name` on the calling thread, in the order they started listening. A
  // listener may listen or unlisten from inside its handler; that takes effect from the next emit.
  void emit(std::string_view name, const nlohmann::json& payload) const;

 private:
  struct Listener {
    std::string name;
    std::shared_ptr<EventHandler> handler;
  };

  mutable std::mutex mutex_;
  std::map<EventId, Listener> listeners_;
  EventId next_ = 1;
};

}  // namespace shell
