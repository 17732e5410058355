#include "shell/platform/command_line.h"

#include <glib.h>
#include <unistd.h>

#include <memory>

namespace shell::platform {

namespace {

std::vector<std::string>& captured() {
  static std::vector<std::string> arguments;
  return arguments;
}

// glibc hands every initialiser in .init_array the process's argc and argv before main runs, so
// the command line is known without main passing it along.
void capture(int argc, char** argv, char**) {
  auto& arguments = captured();
  arguments.clear();
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
}

[[gnu::section(".init_array"), gnu::used]] void (*const k_capture_command_line)(int, char**,
                                                                                char**) = capture;

}  // namespace

const std::vector<std::string>& command_line() { return captured(); }

std::string current_folder_text() {
  std::unique_ptr<char, decltype(&std::free)> folder(::getcwd(nullptr, 0), &std::free);
  if (!folder) return {};
  std::string text(folder.get());
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return {};
  return text;
}

}  // namespace shell::platform
