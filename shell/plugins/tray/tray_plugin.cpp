#include "shell/plugins/tray/tray_plugin.h"

#include <algorithm>
#include <map>
#include <utility>
#include <variant>
#include <vector>

#include "shell/core/access/path_scope.h"
#include "shell/core/app/app.h"
#include "shell/core/app/app_menu.h"
#include "shell/core/bridge/args.h"
#include "shell/core/runtime/file.h"
#include "shell/plugins/tray/posix_icon_file.h"

namespace shell::tray {

namespace stdfs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::size_t k_max_id = 256;
constexpr std::size_t k_max_text = 4096;
// Far beyond any icon, small enough that a page cannot make the program hold much for one.
constexpr std::size_t k_max_icon_bytes = 16 * 1024 * 1024;
// The folder below the application's cache folder where icon files go unless a page chose one.
constexpr std::string_view k_icon_folder = "tray-icons";

// The platform's tray object, which is destroyed on the event-loop thread only; once the loop
// has ended it is left to the process's end.
class LoopOwned {
 public:
  LoopOwned(std::unique_ptr<PlatformTray> tray, Backend& backend) : tray_(std::move(tray)), backend_(&backend) {}
  LoopOwned(LoopOwned&&) = default;
  ~LoopOwned() {
    if (tray_ && !backend_->on_loop_thread()) (void)tray_.release();
  }
  void reset() { tray_.reset(); }

 private:
  std::unique_ptr<PlatformTray> tray_;
  Backend* backend_;
};

// A tray icon as pages know it. Everything but the id is used on the event-loop thread only.
class TrayIcon {
 public:
  TrayIcon(App& app, std::string id) : app_(app), id_(std::move(id)) {}
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  ~TrayIcon() {
    // The last resource may be let go on any thread.
    if (!platform) return;
    if (app_.on_main_thread()) {
      platform.reset();
      return;
    }
    app_.run_on_main_thread([owned = LoopOwned(std::move(platform), app_.backend())]() mutable { owned.reset(); });
  }

  const std::string& id() const { return id_; }

  // Takes the icon away for good.
  void take_down() {
    platform.reset();
    removed = true;
    release_icon(nullptr);
  }

  // Makes `made` the icon and lets go of the one before, off the loop: letting an icon go may
  // touch the disk (a platform's icon file is removed).
  void release_icon(std::shared_ptr<const PlatformTrayIcon> made) {
    if (auto old = std::exchange(icon, std::move(made))) app_.spawn([old = std::move(old)] {});
  }

  std::unique_ptr<PlatformTray> platform;
  bool removed = false;
  std::shared_ptr<MenuContainer> menu;
  std::optional<TrayIconFolder> icon_folder;  // none: the default one
  std::shared_ptr<const PlatformTrayIcon> icon;
  // The latest icon change asked for: one that finishes after a later one is dropped.
  std::uint64_t icon_request = 0;
  // The resource tables that hold it, and under which ids.
  std::vector<std::pair<std::weak_ptr<ResourceTable>, ResourceId>> rids;

 private:
  App& app_;
  const std::string id_;
};

// An icon as a page gives it: image bytes, or the path of an image file.
using IconSource = std::variant<Bytes, stdfs::path>;

}  // namespace

struct TrayPlugin::Shared {
  std::shared_ptr<const PathScope> scope;
  // Event-loop thread only.
  std::map<std::string, std::weak_ptr<TrayIcon>, std::less<>> trays;
  std::uint64_t next_platform_id = 1;
  std::uint64_t next_generated_id = 1;
  std::string platform_prefix;

  std::shared_ptr<TrayIcon> find(std::string_view id) const {
    auto it = trays.find(id);
    if (it == trays.end()) return nullptr;
    auto tray = it->second.lock();
    return tray && !tray->removed ? tray : nullptr;
  }
};

namespace {

using Shared = TrayPlugin::Shared;

// ---- arguments ---------------------------------------------------------------------------------

Error bad(const Call& call, std::string_view key, const std::string& reason) { return invalid_args(call, key, reason); }

// Texts are shown by the platform: no NUL byte (its strings end there) and a bounded length.
constexpr TextRule k_id_rule{.what = "an id", .most = k_max_id, .not_empty = true};
constexpr TextRule k_text_rule{.what = "a text", .most = k_max_text};

// A text member that must be there, but may be null.
Result<std::optional<std::string>> nullable_text(const Call& call, std::string_view key) {
  SHELL_TRY(arg_value(call, key));
  return optional_arg_text(call, key, k_text_rule);
}

Result<std::optional<IconSource>> parse_icon(const Call& call, const Json& value) {
  constexpr std::string_view what = "an icon is a list of byte values from 0 to 255 or the path of an image file";
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty()) return std::unexpected(bad(call, "icon", "the path is empty"));
    if (text.find('\0') != std::string::npos) {
      return std::unexpected(bad(call, "icon", "the path contains a NUL character"));
    }
    return IconSource(stdfs::path(text));
  }
  if (!value.is_array()) return std::unexpected(bad(call, "icon", std::string(what)));
  if (value.size() > k_max_icon_bytes) {
    return std::unexpected(bad(call, "icon", "the icon is larger than " + std::to_string(k_max_icon_bytes) + " bytes"));
  }
  Bytes bytes;
  bytes.reserve(value.size());
  for (const Json& element : value) {
    if (!element.is_number_integer() || element.get<std::int64_t>() < 0 || element.get<std::int64_t>() > 255) {
      return std::unexpected(bad(call, "icon", std::string(what)));
    }
    bytes.push_back(static_cast<std::uint8_t>(element.get<std::int64_t>()));
  }
  if (bytes.empty()) return std::unexpected(bad(call, "icon", "the icon is empty"));
  return IconSource(std::move(bytes));
}

// The tray icon the member `rid` names in the calling webview's resources.
Result<std::shared_ptr<TrayIcon>> tray_arg(const Call& call) {
  auto rid = SHELL_TRY(arg_u32(call, "rid"));
  auto tray = call.resources->get<TrayIcon>(rid);
  if (!tray || (*tray)->removed) return std::unexpected(invalid_resource(rid));
  return tray;
}

// The menu the member `menu` names (a Menu or a Submenu made with the menu plug-in), or none.
Result<std::shared_ptr<MenuContainer>> menu_arg(const Call& call) {
  auto value = SHELL_TRY(optional_arg<Json>(call, "menu"));
  if (!value) return nullptr;
  auto rid = SHELL_TRY(arg_u32(call, "menu"));
  if (auto bar = call.resources->get<MenuBar>(rid)) return std::shared_ptr<MenuContainer>(*bar);
  if (auto submenu = call.resources->get<Submenu>(rid)) return std::shared_ptr<MenuContainer>(*submenu);
  return std::unexpected(invalid_resource(rid));
}

// ---- icons (off the event-loop thread) ----------------------------------------------------------

// The platform gets the icon as PNG bytes, with the folder for icon files should it need files.
Result<std::shared_ptr<const PlatformTrayIcon>> make_icon(App& app, const PathScope& scope, const IconSource& source,
                                                          const TrayIconFolder& folder) {
  Bytes read;
  const Bytes* bytes = std::get_if<Bytes>(&source);
  if (const auto* path = std::get_if<stdfs::path>(&source)) {
    auto resolved = SHELL_TRY(scope.check(*path));
    auto content = SHELL_TRY(read_icon_file(*path, resolved, k_max_icon_bytes));
    read = std::move(content);
    bytes = &read;
  }
  auto png = app.backend().image_to_png(*bytes);
  if (!png) return fail("the icon is no image that can be shown: " + png.error().message);
  return app.backend().make_tray_icon(*png, folder);
}

Result<TrayIconFolder> icon_folder(App& app, const TrayIcon* tray) {
  if (tray && tray->icon_folder) return *tray->icon_folder;
  auto cache = SHELL_TRY(app.path().app_cache_dir());
  return TrayIconFolder{tidy_path(cache), stdfs::path(k_icon_folder)};
}

// A folder for icon files: the application's own folders, or a folder inside one of them, both as
// written and with its links resolved.
Result<TrayIconFolder> checked_icon_folder(const PathResolver& paths, const std::string& text) {
  auto refused = [&] {
    return fail("the folder for tray icon files must be inside the application's own folders: " + text);
  };
  stdfs::path path(text);
  if (!path.is_absolute()) return refused();
  const stdfs::path written = tidy_path(path);
  std::error_code error;
  const stdfs::path real = stdfs::weakly_canonical(written, error);
  if (error) return refused();
  for (BaseDirectory dir : k_app_directories) {
    auto folder = paths.resolve(dir);
    if (!folder) continue;
    const stdfs::path own = tidy_path(*folder);
    const stdfs::path own_real = stdfs::weakly_canonical(own, error);
    if (error) continue;
    auto depth = depth_below(own, written);
    if (!depth || !depth_below(own_real, real)) continue;
    return *depth == 0 ? TrayIconFolder{own, {}} : TrayIconFolder{own, written.lexically_relative(own)};
  }
  return refused();
}

// ---- commands ----------------------------------------------------------------------------------

// Makes an icon off the loop, then hands it to `then` on the loop, whose result is the answer.
void with_icon(App& app, const std::shared_ptr<Shared>& shared, Call call, const Reply& reply, IconSource source,
               TrayIconFolder folder,
               std::move_only_function<Result<Json>(const Call&, App&, std::shared_ptr<const PlatformTrayIcon>)> then) {
  app.spawn([&app, scope = shared->scope, call = std::move(call), reply, source = std::move(source),
             folder = std::move(folder), then = std::move(then)]() mutable {
    auto icon = make_icon(app, *scope, source, folder);
    if (!icon) return (void)reply.reject(icon.error().message);
    bool posted =
        app.run_on_main_thread([&app, call = std::move(call), reply, icon = std::move(*icon),
                                then = std::move(then)]() mutable { answer(reply, then(call, app, std::move(icon))); });
    if (!posted) reply.reject(loop_ended_error().message);
  });
}

// The resource id under which the calling webview holds `tray`, added when it holds none.
ResourceId rid_for(const Call& call, TrayIcon& tray, const std::shared_ptr<TrayIcon>& holder) {
  // Entries that were closed since are forgotten here, so that the list stays as long as the holders.
  std::erase_if(tray.rids, [&](const auto& entry) {
    auto table = entry.first.lock();
    auto held = table ? table->template get<TrayIcon>(entry.second) : Result<std::shared_ptr<TrayIcon>>(nullptr);
    return !held || held->get() != &tray;
  });
  for (const auto& [table, rid] : tray.rids) {
    if (table.lock() == call.resources) return rid;
  }
  ResourceId rid = call.resources->add(holder);
  tray.rids.emplace_back(call.resources, rid);
  return rid;
}

Error id_taken(const std::string& id) { return Error{"a tray icon with the id `" + id + "` already exists"}; }

// The commands, named as pages name them. They run on the event-loop thread, where tray icons are
// shown and changed; an icon is made off the loop first, and the command goes on on the loop.
namespace commands {

Result<void> new_tray(const std::shared_ptr<Shared>& shared, Call& call, App& app, const Reply& reply) {
  std::optional<std::string> wanted_id;
  if (SHELL_TRY(optional_arg<Json>(call, "id"))) wanted_id = SHELL_TRY(arg_text(call, "id", k_id_rule));
  std::optional<IconSource> icon;
  if (auto value = SHELL_TRY(optional_arg<Json>(call, "icon"))) icon = SHELL_TRY(parse_icon(call, *value));
  auto tooltip = SHELL_TRY(optional_arg_text(call, "tooltip", k_text_rule));
  auto title = SHELL_TRY(optional_arg_text(call, "title", k_text_rule));
  auto menu = SHELL_TRY(menu_arg(call));
  const bool show_menu_on_left_click = SHELL_TRY(optional_arg<bool>(call, "showMenuOnLeftClick")).value_or(true);
  if (wanted_id && shared->find(*wanted_id)) return std::unexpected(id_taken(*wanted_id));

  auto create = [shared, wanted_id, tooltip = std::move(tooltip), title = std::move(title), menu = std::move(menu),
                 show_menu_on_left_click](const Call& call, App& app,
                                          std::shared_ptr<const PlatformTrayIcon> icon) mutable -> Result<Json> {
    // Another page may have taken the id while the icon was made.
    if (wanted_id && shared->find(*wanted_id)) return std::unexpected(id_taken(*wanted_id));
    std::string id;
    if (wanted_id) {
      id = *wanted_id;
    } else {
      do id = "tray-" + std::to_string(shared->next_generated_id++);
      while (shared->find(id));
    }
    auto tray = std::make_shared<TrayIcon>(app, id);
    tray->menu = std::move(menu);
    TrayOptions options{
        .platform_id = shared->platform_prefix + std::to_string(shared->next_platform_id++),
        .icon = icon,
        .menu = tray->menu,
        .tooltip = std::move(tooltip),
        .title = std::move(title),
        .visible = true,
        .show_menu_on_left_click = show_menu_on_left_click,
    };
    tray->platform = SHELL_TRY(app.backend().create_tray(options, menu_event_sink(app)));
    tray->release_icon(std::move(icon));
    shared->trays[id] = tray;
    ResourceId rid = rid_for(call, *tray, tray);
    return Json::array({rid, id});
  };
  if (!icon) {
    answer(reply, create(call, app, nullptr));
    return {};
  }
  auto folder = SHELL_TRY(icon_folder(app, nullptr));
  with_icon(app, shared, std::move(call), reply, std::move(*icon), std::move(folder), std::move(create));
  return {};
}

Result<void> set_icon(const std::shared_ptr<Shared>& shared, Call& call, App& app, const Reply& reply) {
  auto tray = SHELL_TRY(tray_arg(call));
  auto icon = SHELL_TRY(parse_icon(call, *SHELL_TRY(arg_value(call, "icon"))));
  std::uint64_t request = ++tray->icon_request;
  if (!icon) {
    tray->platform->set_icon(nullptr);
    tray->release_icon(nullptr);
    reply.resolve(nullptr);
    return {};
  }
  auto folder = SHELL_TRY(icon_folder(app, tray.get()));
  std::weak_ptr<TrayIcon> weak = tray;
  auto rid = *arg_u32(call, "rid");
  with_icon(app, shared, std::move(call), reply, std::move(*icon), std::move(folder),
            [weak, request, rid](const Call&, App&, std::shared_ptr<const PlatformTrayIcon> made) -> Result<Json> {
              auto tray = weak.lock();
              if (!tray || tray->removed) return std::unexpected(invalid_resource(rid));
              // A later change has been asked for: it decides what shows.
              if (tray->icon_request == request) {
                tray->platform->set_icon(made);
                tray->release_icon(std::move(made));
              }
              return nullptr;
            });
  return {};
}

Result<void> set_temp_dir_path(const Call& call, App& app, const Reply& reply) {
  auto tray = SHELL_TRY(tray_arg(call));
  auto path = SHELL_TRY(nullable_text(call, "path"));
  if (!path) {
    tray->icon_folder.reset();
    reply.resolve(nullptr);
    return {};
  }
  if (path->empty()) return std::unexpected(bad(call, "path", "the path is empty"));
  // Resolving the folder's links reads the disk.
  app.spawn([&app, weak = std::weak_ptr<TrayIcon>(tray), text = std::move(*path), reply]() mutable {
    auto folder = checked_icon_folder(app.path(), text);
    if (!folder) return (void)reply.reject(folder.error().message);
    bool posted = app.run_on_main_thread([weak, folder = std::move(*folder), reply]() mutable {
      if (auto tray = weak.lock()) tray->icon_folder = std::move(folder);
      reply.resolve(nullptr);
    });
    if (!posted) reply.reject(loop_ended_error().message);
  });
  return {};
}

Result<Json> get_by_id(const Shared& shared, const Call& call) {
  auto id = SHELL_TRY(arg_text(call, "id", k_id_rule));
  auto tray = shared.find(id);
  if (!tray) return nullptr;
  return rid_for(call, *tray, tray);
}

Result<void> remove_by_id(Shared& shared, const Call& call) {
  auto id = SHELL_TRY(arg_text(call, "id", k_id_rule));
  auto tray = shared.find(id);
  if (!tray) return fail("there is no tray icon with the id `" + id + "`");
  tray->take_down();
  shared.trays.erase(id);
  for (const auto& [weak_table, rid] : std::exchange(tray->rids, {})) {
    auto table = weak_table.lock();
    if (!table) continue;
    auto held = table->get<TrayIcon>(rid);
    if (held && *held == tray) (void)table->close(rid);
  }
  return {};
}

// The commands that change one thing of a tray icon and answer null.
using Change = Result<void> (*)(const Call&, TrayIcon&);

struct ChangeRow {
  std::string_view name;
  Change change;
};

const ChangeRow k_changes[] = {
    {"set_menu",
     [](const Call& call, TrayIcon& tray) -> Result<void> {
       SHELL_TRY(arg_value(call, "menu"));
       tray.menu = SHELL_TRY(menu_arg(call));
       tray.platform->set_menu(tray.menu);
       return {};
     }},
    {"set_tooltip",
     [](const Call& call, TrayIcon& tray) -> Result<void> {
       tray.platform->set_tooltip(SHELL_TRY(nullable_text(call, "tooltip")));
       return {};
     }},
    {"set_title",
     [](const Call& call, TrayIcon& tray) -> Result<void> {
       tray.platform->set_title(SHELL_TRY(nullable_text(call, "title")));
       return {};
     }},
    {"set_visible",
     [](const Call& call, TrayIcon& tray) -> Result<void> {
       tray.platform->set_visible(SHELL_TRY(arg<bool>(call, "visible")));
       return {};
     }},
    {"set_show_menu_on_left_click",
     [](const Call& call, TrayIcon& tray) -> Result<void> {
       tray.platform->set_show_menu_on_left_click(SHELL_TRY(arg<bool>(call, "showMenuOnLeftClick")));
       return {};
     }},
    // Template icons (drawn in the colours of the menu bar) belong to another platform.
    {"set_icon_as_template",
     [](const Call& call, TrayIcon&) -> Result<void> {
       SHELL_TRY(arg<bool>(call, "asTemplate"));
       return {};
     }},
};

}  // namespace commands

std::string platform_prefix(const std::string& identifier) {
  std::string prefix;
  for (char c : identifier) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    prefix.push_back(plain ? c : '_');
  }
  return prefix + "_tray_";
}

}  // namespace

TrayPlugin::TrayPlugin() : Plugin(std::string(k_plugin_name)), shared_(std::make_shared<Shared>()) {
  const std::shared_ptr<Shared>& shared = shared_;
  std::vector<CommandRow> rows{
      command(
          "new", RunsOn::worker,
          [shared](Call& call, App& app, const Reply& reply) { return commands::new_tray(shared, call, app, reply); }),
      command(
          "set_icon", RunsOn::worker,
          [shared](Call& call, App& app, const Reply& reply) { return commands::set_icon(shared, call, app, reply); }),
      command("set_temp_dir_path", RunsOn::worker, commands::set_temp_dir_path),
      command("get_by_id", RunsOn::loop, [shared](const Call& call) { return commands::get_by_id(*shared, call); }),
      command("remove_by_id", RunsOn::loop,
              [shared](const Call& call) { return commands::remove_by_id(*shared, call); }),
  };
  for (const commands::ChangeRow& row : commands::k_changes) {
    rows.push_back(
        command(std::string(row.name), RunsOn::loop, [change = row.change](const Call& call) -> Result<void> {
          auto tray = SHELL_TRY(tray_arg(call));
          return change(call, *tray);
        }));
  }
  add_commands(std::move(rows));
}

Result<void> TrayPlugin::start(App& app, const nlohmann::json*) {
  // Icon paths are judged as the file plug-in judges its paths, with the same picked files (the
  // first plug-in to start makes the grants).
  app.manage(std::make_shared<PathGrants>());
  shared_->scope =
      std::make_shared<const PathScope>(app.global_scope("fs"), app.path(), app.state<std::shared_ptr<PathGrants>>());
  shared_->platform_prefix = platform_prefix(app.config().identifier);
  return {};
}

void TrayPlugin::on_run_event(App&, const RunEvent& event) {
  if (event.kind != RunEvent::Kind::exit) return;
  // The icons leave the tray with the loop, not whenever the process's last objects go.
  for (const auto& [id, weak] : std::exchange(shared_->trays, {})) {
    if (auto tray = weak.lock()) tray->take_down();
  }
}

std::unique_ptr<Plugin> init() { return std::make_unique<TrayPlugin>(); }

}  // namespace shell::tray
