/*
 * Reads the running program's executable path and argument vector from /proc/self, and starts a
 * given image with posix_spawn under this process's environment. current_process resolves the
 * /proc/self/exe link and splits /proc/self/cmdline into arguments; spawn_process rebuilds a
 * null-terminated argv from them, so an image from the first can be passed unchanged to the
 * second.
 */
#include "shell/core/runtime/process.h"

#include "shell/core/base/os_error.h"
#include "shell/core/runtime/file.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace shell {

namespace {

constexpr std::string_view k_deleted_suffix = " (deleted)";

Error os_error(int code) { return Error{os_error_text(code)}; }

}  // namespace

Result<ProcessImage> current_process() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(os_error(ec.value()));
  // An update may have replaced the file the program was started from; the restarted program is
  // the one now at that path.
  std::string text = exe.native();
  // The kernel adds this suffix to the link once the file is unlinked, e.g. "/opt/app/bin
  // (deleted)" becomes "/opt/app/bin".
  if (text.ends_with(k_deleted_suffix)) exe = text.substr(0, text.size() - k_deleted_suffix.size());

  auto cmdline = read_file("/proc/self/cmdline");
  if (!cmdline) return std::unexpected(cmdline.error());
  const std::string& raw = *cmdline;
  ProcessImage image{std::move(exe), {}};
  std::size_t start = 0;
  // Each argument ends in a NUL: "app\0-v\0" gives "app" and "-v", and the final NUL stops the
  // loop without adding an empty argument.
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    image.arguments.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return image;
}

Result<void> spawn_process(const ProcessImage& image) {
  std::vector<char*> argv;
  argv.reserve(image.arguments.size() + 2);
  for (const auto& arg : image.arguments) argv.push_back(const_cast<char*>(arg.c_str()));
  // With no arguments the executable path becomes argv[0]; reserving size plus two leaves room for
  // it and the closing null.
  if (argv.empty()) argv.push_back(const_cast<char*>(image.executable.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself rather than setting errno; the child's pid is not
  // kept.
  int rc = posix_spawn(&pid, image.executable.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return std::unexpected(os_error(rc));
  return {};
}

}  // namespace shell
