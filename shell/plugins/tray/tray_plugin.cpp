#include "shell/plugins/tray/tray_plugin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <random>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "shell/core/access/path_scope.h"
#include "shell/core/app/app.h"
#include "shell/core/app/app_menu.h"
#include "shell/core/base/os_error.h"
#include "shell/core/bridge/args.h"
#include "shell/core/runtime/file.h"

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

// A folder for icon files: one of the application's own folders, whose links are the user's and
// are followed, and the folders below it, which a page may reach with the file commands and in
// which no link is followed.
struct IconFolder {
  stdfs::path own;
  stdfs::path below;  // relative; empty for the own folder itself

  stdfs::path path() const { return below.empty() ? own : own / below; }
};

// An icon file written for the platform, removed when the last holder lets go of it: by its name
// in the folder it was written to, wherever that folder has gone since.
class IconFile {
 public:
  IconFile(Fd folder, std::string name, stdfs::path path)
      : folder_(std::move(folder)), name_(std::move(name)), path_(std::move(path)) {}
  ~IconFile() { ::unlinkat(folder_.get(), name_.c_str(), 0); }
  IconFile(const IconFile&) = delete;
  IconFile& operator=(const IconFile&) = delete;
  const stdfs::path& path() const { return path_; }

 private:
  Fd folder_;
  std::string name_;
  stdfs::path path_;
};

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

  // Makes `file` the icon and lets go of the one before, whose file is removed off the loop.
  void release_icon(std::shared_ptr<IconFile> file) {
    if (auto old = std::exchange(icon, std::move(file))) app_.spawn([old = std::move(old)] {});
  }

  std::unique_ptr<PlatformTray> platform;
  bool removed = false;
  std::shared_ptr<MenuContainer> menu;
  std::optional<IconFolder> icon_folder;  // none: the default one
  std::shared_ptr<IconFile> icon;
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

Error bad(const Invocation& invocation, std::string_view key, std::string reason) {
  return invalid_args(invocation, key, reason);
}

// Texts are shown by the platform: no NUL byte (its strings end there) and a bounded length.
Result<std::string> checked_text(const Invocation& invocation, std::string_view key, const Json& value,
                                 std::size_t limit) {
  if (!value.is_string()) return std::unexpected(bad(invocation, key, std::string("type must be string, but is ") + value.type_name()));
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() > limit) {
    return std::unexpected(bad(invocation, key, "the text is longer than " + std::to_string(limit) + " bytes"));
  }
  if (text.find('\0') != std::string::npos) return std::unexpected(bad(invocation, key, "the text contains a NUL character"));
  return text;
}

// A text member that may be missing or null.
Result<std::optional<std::string>> optional_text(const Invocation& invocation, std::string_view key) {
  auto value = optional_arg<Json>(invocation, key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::nullopt;
  auto text = checked_text(invocation, key, **value, k_max_text);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

// A text member that must be there, but may be null.
Result<std::optional<std::string>> nullable_text(const Invocation& invocation, std::string_view key) {
  if (auto value = arg_value(invocation, key); !value) return std::unexpected(value.error());
  return optional_text(invocation, key);
}

Result<std::string> id_arg(const Invocation& invocation) {
  auto value = arg_value(invocation, "id");
  if (!value) return std::unexpected(value.error());
  auto id = checked_text(invocation, "id", **value, k_max_id);
  if (id && id->empty()) return std::unexpected(bad(invocation, "id", "the id is empty"));
  return id;
}

Result<std::optional<IconSource>> parse_icon(const Invocation& invocation, const Json& value) {
  constexpr std::string_view what = "an icon is a list of byte values from 0 to 255 or the path of an image file";
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty()) return std::unexpected(bad(invocation, "icon", "the path is empty"));
    if (text.find('\0') != std::string::npos) {
      return std::unexpected(bad(invocation, "icon", "the path contains a NUL character"));
    }
    return IconSource(stdfs::path(text));
  }
  if (!value.is_array()) return std::unexpected(bad(invocation, "icon", std::string(what)));
  if (value.size() > k_max_icon_bytes) {
    return std::unexpected(bad(invocation, "icon", "the icon is larger than " + std::to_string(k_max_icon_bytes) + " bytes"));
  }
  Bytes bytes;
  bytes.reserve(value.size());
  for (const Json& element : value) {
    if (!element.is_number_integer() || element.get<std::int64_t>() < 0 || element.get<std::int64_t>() > 255) {
      return std::unexpected(bad(invocation, "icon", std::string(what)));
    }
    bytes.push_back(static_cast<std::uint8_t>(element.get<std::int64_t>()));
  }
  if (bytes.empty()) return std::unexpected(bad(invocation, "icon", "the icon is empty"));
  return IconSource(std::move(bytes));
}

// The tray icon the member `rid` names in the calling webview's resources.
Result<std::shared_ptr<TrayIcon>> tray_arg(const Invocation& invocation) {
  auto rid = arg_u32(invocation, "rid");
  if (!rid) return std::unexpected(rid.error());
  auto tray = invocation.resources->get<TrayIcon>(*rid);
  if (!tray || (*tray)->removed) return std::unexpected(invalid_resource(*rid));
  return tray;
}

// The menu the member `menu` names (a Menu or a Submenu made with the menu plug-in), or none.
Result<std::shared_ptr<MenuContainer>> menu_arg(const Invocation& invocation) {
  auto value = optional_arg<Json>(invocation, "menu");
  if (!value) return std::unexpected(value.error());
  if (!*value) return nullptr;
  auto rid = arg_u32(invocation, "menu");
  if (!rid) return std::unexpected(rid.error());
  if (auto bar = invocation.resources->get<MenuBar>(*rid)) return std::shared_ptr<MenuContainer>(*bar);
  if (auto submenu = invocation.resources->get<Submenu>(*rid)) return std::shared_ptr<MenuContainer>(*submenu);
  return std::unexpected(invalid_resource(*rid));
}

// ---- icon files (off the event-loop thread) ---------------------------------------------------

Result<Bytes> read_icon_file(const stdfs::path& shown, const stdfs::path& path) {
  auto failed = [&](const std::string& reason) { return fail("failed to read " + shown.string() + ": " + reason); };
  // The path was checked with its links resolved: a link swapped in since is not followed.
  // Nor does a FIFO or a device hold the command: only a regular file is read.
  auto fd = open_regular_no_links(path);
  if (!fd) return failed(fd.error().message);
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return failed(os_error_text(errno));
  if (static_cast<std::uint64_t>(info.st_size) > k_max_icon_bytes) {
    return failed("the icon is larger than " + std::to_string(k_max_icon_bytes) + " bytes");
  }
  auto bytes = read_all_bytes(*fd);
  if (!bytes) return failed(bytes.error().message);
  return std::move(*bytes);
}

std::string random_name() {
  std::random_device random;
  char name[40];
  std::snprintf(name, sizeof name, "tray-icon-%08x%08x.png", random(), random());
  return name;
}

// Writes `png` into `folder` under a name not used before: the platform's host caches icons by
// name. The folder is made private to the user when it is made here. Every write opens the folder
// anew below the application's own folder, so that a page that put a link in its place since the
// last one does not lead the file elsewhere.
Result<std::shared_ptr<IconFile>> write_icon(const Bytes& png, const IconFolder& folder) {
  const stdfs::path shown = folder.path();
  auto failed = [&](const stdfs::path& path, const std::string& reason) {
    return fail("failed to write the tray icon " + path.string() + ": " + reason);
  };
  if (auto made = create_folders(folder.own); !made) return failed(shown, made.error().message);
  auto own = open_file(folder.own, O_PATH | O_DIRECTORY);
  if (!own) return failed(shown, own.error().message);
  auto parent = create_folders_at(*own, folder.below.parent_path());
  if (!parent) return failed(shown, parent.error().message);
  auto at = create_folders_at(*parent, folder.below.filename(), 0700);
  if (!at) return failed(shown, at.error().message);
  const std::string name = random_name();
  const stdfs::path path = shown / name;
  Fd fd(::openat(at->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.is_open()) return failed(path, os_error_text(errno));
  auto file = std::make_shared<IconFile>(std::move(*at), name, path);
  if (auto written = write_all(fd, std::span<const std::uint8_t>(png)); !written) return failed(path, written.error().message);
  if (auto closed = fd.close(); !closed) return failed(path, closed.error().message);
  return file;
}

Result<std::shared_ptr<IconFile>> make_icon(App& app, const PathScope& scope, const IconSource& source,
                                            const IconFolder& folder) {
  Bytes read;
  const Bytes* bytes = std::get_if<Bytes>(&source);
  if (const auto* path = std::get_if<stdfs::path>(&source)) {
    auto resolved = scope.check(*path);
    if (!resolved) return std::unexpected(resolved.error());
    auto content = read_icon_file(*path, *resolved);
    if (!content) return std::unexpected(content.error());
    read = std::move(*content);
    bytes = &read;
  }
  auto png = app.backend().image_to_png(*bytes);
  if (!png) return fail("the icon is no image that can be shown: " + png.error().message);
  return write_icon(*png, folder);
}

Result<IconFolder> icon_folder(App& app, const TrayIcon* tray) {
  if (tray && tray->icon_folder) return *tray->icon_folder;
  auto cache = app.path().app_cache_dir();
  if (!cache) return std::unexpected(cache.error());
  return IconFolder{tidy_path(*cache), stdfs::path(k_icon_folder)};
}

// A folder for icon files: the application's own folders, or a folder inside one of them, both as
// written and with its links resolved.
Result<IconFolder> checked_icon_folder(const PathResolver& paths, const std::string& text) {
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
    return *depth == 0 ? IconFolder{own, {}} : IconFolder{own, written.lexically_relative(own)};
  }
  return refused();
}

// ---- commands (event-loop thread) --------------------------------------------------------------

// Makes an icon off the loop, then hands it to `then` on the loop; failures answer the page.
void with_icon(const std::shared_ptr<Shared>& shared, Invocation invocation, IconSource source, IconFolder folder,
               std::move_only_function<void(Invocation, std::shared_ptr<IconFile>)> then) {
  App& app = *invocation.app;
  app.spawn([&app, scope = shared->scope, invocation = std::move(invocation), source = std::move(source),
             folder = std::move(folder), then = std::move(then)]() mutable {
    auto icon = make_icon(app, *scope, source, folder);
    if (!icon) return (void)invocation.reply.reject(icon.error().message);
    Reply reply = invocation.reply;
    bool posted = app.run_on_main_thread([invocation = std::move(invocation), icon = std::move(*icon),
                                          then = std::move(then)]() mutable { then(std::move(invocation), std::move(icon)); });
    if (!posted) reply.reject(loop_ended_error().message);
  });
}

// The resource id under which the calling webview holds `tray`, added when it holds none.
ResourceId rid_for(const Invocation& invocation, TrayIcon& tray, const std::shared_ptr<TrayIcon>& holder) {
  // Entries that were closed since are forgotten here, so that the list stays as long as the holders.
  std::erase_if(tray.rids, [&](const auto& entry) {
    auto table = entry.first.lock();
    auto held = table ? table->template get<TrayIcon>(entry.second) : Result<std::shared_ptr<TrayIcon>>(nullptr);
    return !held || held->get() != &tray;
  });
  for (const auto& [table, rid] : tray.rids) {
    if (table.lock() == invocation.resources) return rid;
  }
  ResourceId rid = invocation.resources->add(holder);
  tray.rids.emplace_back(invocation.resources, rid);
  return rid;
}

void new_tray(const std::shared_ptr<Shared>& shared, Invocation invocation) {
  auto id = optional_arg<Json>(invocation, "id");
  if (!id) return (void)invocation.reply.reject(id.error().message);
  std::optional<std::string> wanted_id;
  if (*id) {
    auto checked = id_arg(invocation);
    if (!checked) return (void)invocation.reply.reject(checked.error().message);
    wanted_id = std::move(*checked);
  }
  std::optional<IconSource> icon;
  if (auto value = optional_arg<Json>(invocation, "icon"); !value) {
    return (void)invocation.reply.reject(value.error().message);
  } else if (*value) {
    auto parsed = parse_icon(invocation, **value);
    if (!parsed) return (void)invocation.reply.reject(parsed.error().message);
    icon = std::move(*parsed);
  }
  auto tooltip = optional_text(invocation, "tooltip");
  if (!tooltip) return (void)invocation.reply.reject(tooltip.error().message);
  auto title = optional_text(invocation, "title");
  if (!title) return (void)invocation.reply.reject(title.error().message);
  auto menu = menu_arg(invocation);
  if (!menu) return (void)invocation.reply.reject(menu.error().message);
  auto on_left = optional_arg<bool>(invocation, "showMenuOnLeftClick");
  if (!on_left) return (void)invocation.reply.reject(on_left.error().message);
  const bool show_menu_on_left_click = on_left->value_or(true);
  auto taken = [](const std::string& id) { return Error{"a tray icon with the id `" + id + "` already exists"}; };
  if (wanted_id && shared->find(*wanted_id)) return (void)invocation.reply.reject(taken(*wanted_id).message);

  auto create = [shared, wanted_id, tooltip = *tooltip, title = *title, menu = *menu, show_menu_on_left_click,
                 taken](Invocation invocation, std::shared_ptr<IconFile> icon) mutable {
    App& app = *invocation.app;
    // Another page may have taken the id while the icon was made.
    if (wanted_id && shared->find(*wanted_id)) return (void)invocation.reply.reject(taken(*wanted_id).message);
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
        .icon = icon ? std::optional(icon->path()) : std::nullopt,
        .menu = tray->menu,
        .tooltip = std::move(tooltip),
        .title = std::move(title),
        .visible = true,
        .show_menu_on_left_click = show_menu_on_left_click,
    };
    auto platform = app.backend().create_tray(options, menu_event_sink(app));
    if (!platform) return (void)invocation.reply.reject(platform.error().message);
    tray->platform = std::move(*platform);
    tray->release_icon(std::move(icon));
    shared->trays[id] = tray;
    ResourceId rid = rid_for(invocation, *tray, tray);
    invocation.reply.resolve(Json::array({rid, id}));
  };
  if (!icon) return create(std::move(invocation), nullptr);
  auto folder = icon_folder(*invocation.app, nullptr);
  if (!folder) return (void)invocation.reply.reject(folder.error().message);
  with_icon(shared, std::move(invocation), std::move(*icon), std::move(*folder), std::move(create));
}

void set_icon(const std::shared_ptr<Shared>& shared, Invocation invocation) {
  auto tray = tray_arg(invocation);
  if (!tray) return (void)invocation.reply.reject(tray.error().message);
  auto value = arg_value(invocation, "icon");
  if (!value) return (void)invocation.reply.reject(value.error().message);
  auto icon = parse_icon(invocation, **value);
  if (!icon) return (void)invocation.reply.reject(icon.error().message);
  std::uint64_t request = ++(*tray)->icon_request;
  if (!*icon) {
    (*tray)->platform->set_icon(std::nullopt);
    (*tray)->release_icon(nullptr);
    return (void)invocation.reply.resolve(nullptr);
  }
  auto folder = icon_folder(*invocation.app, tray->get());
  if (!folder) return (void)invocation.reply.reject(folder.error().message);
  std::weak_ptr<TrayIcon> weak = *tray;
  auto rid = *arg_u32(invocation, "rid");
  with_icon(shared, std::move(invocation), std::move(**icon), std::move(*folder),
            [weak, request, rid](Invocation invocation, std::shared_ptr<IconFile> file) {
              auto tray = weak.lock();
              if (!tray || tray->removed) return (void)invocation.reply.reject(invalid_resource(rid).message);
              // A later change has been asked for: it decides what shows.
              if (tray->icon_request == request) {
                tray->platform->set_icon(file->path());
                tray->release_icon(std::move(file));
              }
              invocation.reply.resolve(nullptr);
            });
}

void set_temp_dir_path(const std::shared_ptr<Shared>&, Invocation invocation) {
  auto tray = tray_arg(invocation);
  if (!tray) return (void)invocation.reply.reject(tray.error().message);
  auto path = nullable_text(invocation, "path");
  if (!path) return (void)invocation.reply.reject(path.error().message);
  if (!*path) {
    (*tray)->icon_folder.reset();
    return (void)invocation.reply.resolve(nullptr);
  }
  if (path->value().empty()) return (void)invocation.reply.reject(bad(invocation, "path", "the path is empty").message);
  App& app = *invocation.app;
  // Resolving the folder's links reads the disk.
  app.spawn([&app, weak = std::weak_ptr<TrayIcon>(*tray), text = std::move(**path), invocation = std::move(invocation)]() mutable {
    auto folder = checked_icon_folder(app.path(), text);
    if (!folder) return (void)invocation.reply.reject(folder.error().message);
    Reply reply = invocation.reply;
    bool posted = app.run_on_main_thread([weak, folder = std::move(*folder), invocation = std::move(invocation)]() mutable {
      if (auto tray = weak.lock()) tray->icon_folder = std::move(folder);
      invocation.reply.resolve(nullptr);
    });
    if (!posted) reply.reject(loop_ended_error().message);
  });
}

void get_by_id(const std::shared_ptr<Shared>& shared, Invocation invocation) {
  auto id = id_arg(invocation);
  if (!id) return (void)invocation.reply.reject(id.error().message);
  auto tray = shared->find(*id);
  if (!tray) return (void)invocation.reply.resolve(nullptr);
  invocation.reply.resolve(rid_for(invocation, *tray, tray));
}

void remove_by_id(const std::shared_ptr<Shared>& shared, Invocation invocation) {
  auto id = id_arg(invocation);
  if (!id) return (void)invocation.reply.reject(id.error().message);
  auto tray = shared->find(*id);
  if (!tray) return (void)invocation.reply.reject("there is no tray icon with the id `" + *id + "`");
  tray->take_down();
  shared->trays.erase(*id);
  for (const auto& [weak_table, rid] : std::exchange(tray->rids, {})) {
    auto table = weak_table.lock();
    if (!table) continue;
    auto held = table->get<TrayIcon>(rid);
    if (held && *held == tray) (void)table->close(rid);
  }
  invocation.reply.resolve(nullptr);
}

// A command that changes one thing of a tray icon and answers null.
using Change = Result<void> (*)(const Invocation&, TrayIcon&);

struct Command {
  std::string_view name;
  Change change;
};

const Command k_changes[] = {
    {"set_menu",
     [](const Invocation& invocation, TrayIcon& tray) -> Result<void> {
       if (auto value = arg_value(invocation, "menu"); !value) return std::unexpected(value.error());
       auto menu = menu_arg(invocation);
       if (!menu) return std::unexpected(menu.error());
       tray.menu = std::move(*menu);
       tray.platform->set_menu(tray.menu);
       return {};
     }},
    {"set_tooltip",
     [](const Invocation& invocation, TrayIcon& tray) -> Result<void> {
       auto tooltip = nullable_text(invocation, "tooltip");
       if (!tooltip) return std::unexpected(tooltip.error());
       tray.platform->set_tooltip(std::move(*tooltip));
       return {};
     }},
    {"set_title",
     [](const Invocation& invocation, TrayIcon& tray) -> Result<void> {
       auto title = nullable_text(invocation, "title");
       if (!title) return std::unexpected(title.error());
       tray.platform->set_title(std::move(*title));
       return {};
     }},
    {"set_visible",
     [](const Invocation& invocation, TrayIcon& tray) -> Result<void> {
       auto visible = arg<bool>(invocation, "visible");
       if (!visible) return std::unexpected(visible.error());
       tray.platform->set_visible(*visible);
       return {};
     }},
    {"set_show_menu_on_left_click",
     [](const Invocation& invocation, TrayIcon& tray) -> Result<void> {
       auto show = arg<bool>(invocation, "showMenuOnLeftClick");
       if (!show) return std::unexpected(show.error());
       tray.platform->set_show_menu_on_left_click(*show);
       return {};
     }},
    // Template icons (drawn in the colours of the menu bar) belong to another platform.
    {"set_icon_as_template",
     [](const Invocation& invocation, TrayIcon&) -> Result<void> {
       auto as_template = arg<bool>(invocation, "asTemplate");
       if (!as_template) return std::unexpected(as_template.error());
       return {};
     }},
};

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
  using Work = void (*)(const std::shared_ptr<Shared>&, Invocation);
  auto add = [this](std::string name, Work work) {
    add_command(std::move(name), [shared = shared_, work](Invocation invocation) {
      on_loop(std::move(invocation), [shared, work](Invocation invocation) { work(shared, std::move(invocation)); });
    });
  };
  add("new", new_tray);
  add("set_icon", set_icon);
  add("set_temp_dir_path", set_temp_dir_path);
  add("get_by_id", get_by_id);
  add("remove_by_id", remove_by_id);
  for (const Command& command : k_changes) {
    add_command(std::string(command.name), [change = command.change](Invocation invocation) {
      on_loop(std::move(invocation), [change](Invocation invocation) {
        auto tray = tray_arg(invocation);
        if (!tray) return (void)invocation.reply.reject(tray.error().message);
        invocation.reply.respond(change(invocation, **tray));
      });
    });
  }
}

Result<void> TrayPlugin::start(App& app, const nlohmann::json*) {
  // Icon paths are judged as the file plug-in judges its paths, with the same picked files (the
  // first plug-in to start makes the grants).
  app.manage(std::make_shared<PathGrants>());
  shared_->scope = std::make_shared<const PathScope>(app.global_scope("fs"), app.path(),
                                                     app.state<std::shared_ptr<PathGrants>>());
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
