#include "shell/core/bridge/page_script.h"

#include "shell/core/bridge/invocation.h"

namespace shell {

std::string event_script(std::string_view event, const nlohmann::json& payload) {
  return "window.__PELSOR_IPC__&&window.__PELSOR_IPC__.deliver_event(" + page_json(std::string(event)) + "," +
         page_json(payload) + ")";
}

}  // namespace shell
