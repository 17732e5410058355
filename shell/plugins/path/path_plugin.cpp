#include "shell/plugins/path/path_plugin.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/app/app.h"
#include "shell/core/base/os_error.h"
#include "shell/core/bridge/args.h"
#include "shell/core/runtime/path.h"
#include "shell/plugins/path/posix_path.h"

namespace shell::path {

namespace {

Result<std::string> current_folder() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return fail(os_error_text(errno));
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

// The relative path a page may add below a base directory: it must stay inside that folder.
Result<void> check_below_folder(const Invocation& invocation, std::string_view path) {
  if (is_absolute(path)) return std::unexpected(invalid_args(invocation, "path", "the path must be relative"));
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") {
      return std::unexpected(invalid_args(invocation, "path", "the path must not contain \"..\""));
    }
    start = end + 1;
  }
  return {};
}

void resolve_directory(Invocation invocation) {
  auto name = arg<std::string>(invocation, "directory");
  if (!name) return (void)invocation.reply.reject(name.error().message);
  auto directory = base_directory_from_name(*name);
  if (!directory) {
    return (void)invocation.reply.reject(
        invalid_args(invocation, "directory", "unknown base directory \"" + *name + "\"").message);
  }
  auto relative = optional_arg<std::string>(invocation, "path");
  if (!relative) return (void)invocation.reply.reject(relative.error().message);
  if (*relative) {
    if (auto below = check_below_folder(invocation, **relative); !below) {
      return (void)invocation.reply.reject(below.error().message);
    }
  }
  // The user's own folders come from a settings file: read off the event loop.
  App& app = *invocation.app;
  app.spawn([invocation = std::move(invocation), dir = *directory, relative = relative->value_or("")] {
    auto folder = invocation.app->path().resolve(dir);
    if (!folder) return (void)invocation.reply.reject(folder.error().message);
    const std::array<std::string, 2> parts{folder->string(), relative};
    invocation.reply.resolve(resolve(parts, "/"));
  });
}

// A command whose one argument is the path text.
template <class F>
CommandHandler on_path(F work) {
  return [work](Invocation invocation) {
    auto path = arg<std::string>(invocation, "path");
    if (!path) return (void)invocation.reply.reject(path.error().message);
    invocation.reply.respond(work(invocation, *path));
  };
}

Result<nlohmann::json> answer(Result<std::string> text) {
  if (!text) return std::unexpected(text.error());
  return nlohmann::json(std::move(*text));
}

}  // namespace

PathPlugin::PathPlugin() : Plugin(std::string(k_plugin_name)) {
  add_command("resolve_directory", resolve_directory);
  add_command("resolve", [](Invocation invocation) {
    auto paths = arg<std::vector<std::string>>(invocation, "paths");
    if (!paths) return (void)invocation.reply.reject(paths.error().message);
    auto cwd = current_folder();
    if (!cwd) return (void)invocation.reply.reject(cwd.error().message);
    invocation.reply.resolve(resolve(*paths, *cwd));
  });
  add_command("join", [](Invocation invocation) {
    auto paths = arg<std::vector<std::string>>(invocation, "paths");
    if (!paths) return (void)invocation.reply.reject(paths.error().message);
    invocation.reply.resolve(join(*paths));
  });
  add_command("normalize", on_path([](const Invocation&, const std::string& path) -> Result<nlohmann::json> {
                return normalize(path);
              }));
  add_command("is_absolute", on_path([](const Invocation&, const std::string& path) -> Result<nlohmann::json> {
                return is_absolute(path);
              }));
  add_command("dirname", on_path([](const Invocation&, const std::string& path) { return answer(dirname(path)); }));
  add_command("extname", on_path([](const Invocation&, const std::string& path) { return answer(extname(path)); }));
  add_command("basename", on_path([](const Invocation& invocation, const std::string& path) -> Result<nlohmann::json> {
                auto ext = optional_arg<std::string>(invocation, "ext");
                if (!ext) return std::unexpected(ext.error());
                return answer(basename(path, *ext));
              }));
}

std::unique_ptr<Plugin> init() { return std::make_unique<PathPlugin>(); }

}  // namespace shell::path
