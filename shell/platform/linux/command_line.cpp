#include "shell/platform/command_line.h"

#include <unistd.h>

#include <memory>

#include "shell/core/base/utf8.h"
#include "shell/core/runtime/process.h"

namespace shell::platform {

const std::vector<std::string>& command_line() {
  // The kernel keeps the argument vector the process was started with; read it once.
  static const std::vector<std::string> arguments = [] {
    auto image = current_process();
    return image ? image->arguments : std::vector<std::string>{};
  }();
  return arguments;
}

std::string current_folder_text() {
  std::unique_ptr<char, decltype(&std::free)> folder(::getcwd(nullptr, 0), &std::free);
  if (!folder) return {};
  std::string text(folder.get());
  if (!is_utf8(text)) return {};
  return text;
}

}  // namespace shell::platform
