/*
 * Binds the POSIX path text functions to page commands. Each command reads its named arguments
 * from the call, fails with an invalid-argument error when one is missing or ill-formed, and hands
 * the text to the posix_path functions. resolve_directory also asks the app's path service for a
 * base folder, and first checks that the added path stays below it.
 */
#include "shell/plugins/path/path_plugin.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/app/app.h"
#include "shell/core/bridge/args.h"
#include "shell/core/runtime/path.h"
#include "shell/plugins/path/posix_path.h"

namespace shell::path {

namespace {

// The relative path a page may add below a base directory: it must stay inside that folder.
Result<void> check_below_folder(const Call& call, std::string_view path) {
  // Absolute text would replace the base folder when resolved, so it is refused.
  if (is_absolute(path)) return std::unexpected(invalid_args(call, "path", "the path must be relative"));
  std::size_t start = 0;
  // Splits on "/". The loop runs once past the last separator, so a final ".." as in "a/.." is
  // caught, while names such as "..a" pass.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") {
      return std::unexpected(invalid_args(call, "path", "the path must not contain \"..\""));
    }
    start = end + 1;
  }
  return {};
}

// The commands, named as pages name them.
namespace commands {

// The user's own folders come from a settings file: the command runs off the event loop.
Result<std::string> resolve_directory(const Call& call, App& app) {
  auto name = SHELL_TRY(arg<std::string>(call, "directory"));
  auto directory = base_directory_from_name(name);
  if (!directory) return std::unexpected(invalid_args(call, "directory", "unknown base directory \"" + name + "\""));
  auto relative = SHELL_TRY(optional_arg<std::string>(call, "path"));
  // The path is checked before the path service is asked, so a bad path fails without any lookup.
  if (relative) SHELL_TRY(check_below_folder(call, *relative));
  auto folder = SHELL_TRY(app.path().resolve(*directory));
  // An absent path becomes "", which resolve skips; folder "/f" with "a/b" gives "/f/a/b".
  const std::array<std::string, 2> parts{folder.string(), relative.value_or("")};
  // The "/" starting point is used only when the folder text is not absolute.
  return path::resolve(parts, "/");
}

Result<std::string> resolve(const Call& call) {
  auto paths = SHELL_TRY(arg<std::vector<std::string>>(call, "paths"));
  // Relative parts are resolved against the process's working folder as it is at the time of the
  // call.
  auto cwd = SHELL_TRY(current_folder());
  return path::resolve(paths, cwd);
}

Result<std::string> join(const Call& call) {
  return path::join(SHELL_TRY(arg<std::vector<std::string>>(call, "paths")));
}

Result<std::string> normalize(const Call& call) { return path::normalize(SHELL_TRY(arg<std::string>(call, "path"))); }

Result<bool> is_absolute(const Call& call) { return path::is_absolute(SHELL_TRY(arg<std::string>(call, "path"))); }

Result<std::string> dirname(const Call& call) { return path::dirname(SHELL_TRY(arg<std::string>(call, "path"))); }

Result<std::string> extname(const Call& call) { return path::extname(SHELL_TRY(arg<std::string>(call, "path"))); }

Result<std::string> basename(const Call& call) {
  auto text = SHELL_TRY(arg<std::string>(call, "path"));
  auto ext = SHELL_TRY(optional_arg<std::string>(call, "ext"));
  return path::basename(text, ext);
}

}  // namespace commands

}  // namespace

PathPlugin::PathPlugin() : Plugin(std::string(k_plugin_name)) {
  // resolve_directory runs off the event loop; the other commands run on it.
  add_commands({
      command("resolve_directory", RunsOn::runtime, commands::resolve_directory),
      command("resolve", RunsOn::loop, commands::resolve),
      command("join", RunsOn::loop, commands::join),
      command("normalize", RunsOn::loop, commands::normalize),
      command("is_absolute", RunsOn::loop, commands::is_absolute),
      command("dirname", RunsOn::loop, commands::dirname),
      command("extname", RunsOn::loop, commands::extname),
      command("basename", RunsOn::loop, commands::basename),
  });
}

std::unique_ptr<Plugin> init() { return std::make_unique<PathPlugin>(); }

}  // namespace shell::path
