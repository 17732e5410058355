#include "shell/plugins/single-instance/handover_payload.h"

#include <algorithm>

#include "shell/core/base/utf8.h"

namespace shell::single_instance {

std::string encode_launch(const Launch& launch) {
  std::string payload = launch.working_folder;
  payload += '|';
  for (std::size_t i = 0; i < launch.arguments.size(); ++i) {
    if (i > 0) payload += '|';
    payload += launch.arguments[i];
  }
  payload += '\0';
  return payload;
}

std::optional<Launch> decode_launch(std::string_view payload) {
  payload = payload.substr(0, payload.find('\0'));
  // Counted before anything is made: every bar costs a string, so a message of bars alone would
  // otherwise take many times its own size.
  if (static_cast<std::size_t>(std::count(payload.begin(), payload.end(), '|')) > k_max_launch_arguments) {
    return std::nullopt;
  }
  const std::string valid = utf8_lossy(payload);
  std::string_view text(valid);

  Launch launch;
  auto bar = text.find('|');
  launch.working_folder = std::string(text.substr(0, bar));
  while (bar != std::string_view::npos) {
    text.remove_prefix(bar + 1);
    bar = text.find('|');
    launch.arguments.emplace_back(text.substr(0, bar));
  }
  return launch;
}

}  // namespace shell::single_instance
