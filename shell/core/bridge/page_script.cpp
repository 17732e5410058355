/*
 * Returns the built-in page bridge with its first placeholder replaced by this run's bridge_mark,
 * or unchanged when no placeholder is found.
 */
#include "shell/core/bridge/page_script.h"

#include "shell/core/bridge/transport.h"

namespace shell {

std::string ipc_page_script() {
  static constexpr std::string_view k_placeholder = "__PELSOR_BRIDGE_MARK__";
  std::string script(k_ipc_script);
  std::size_t at = script.find(k_placeholder);
  if (at != std::string::npos) script.replace(at, k_placeholder.size(), bridge_mark());
  return script;
}

}  // namespace shell
