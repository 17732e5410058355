#include "shell/plugins/menu/menu_plugin.h"

#include <atomic>
#include <limits>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "shell/core/app/app.h"
#include "shell/core/app/app_menu.h"
#include "shell/core/bridge/args.h"
#include "shell/core/bridge/channel.h"

namespace shell::menus {

namespace {

using Json = nlohmann::json;

// Longest id and text a page may give: far beyond any label, small enough to keep a page from
// filling memory through the menus.
constexpr std::size_t k_max_id = 256;
constexpr std::size_t k_max_text = 4096;
constexpr std::size_t k_max_icon = 255;
// How deep nested item options may go in one `new`.
constexpr int k_max_depth = 16;

std::atomic<std::uint64_t> g_next_item{1};

enum class Kind { menu, submenu, item, check, icon, predefined };

struct KindName {
  std::string_view name;
  Kind kind;
};
constexpr KindName k_kinds[] = {
    {k_kind_menu, Kind::menu}, {k_kind_submenu, Kind::submenu}, {k_kind_item, Kind::item},
    {k_kind_check, Kind::check}, {k_kind_icon, Kind::icon},       {k_kind_predefined, Kind::predefined},
};

std::string_view kind_name(Kind kind) {
  for (const auto& entry : k_kinds) {
    if (entry.kind == kind) return entry.name;
  }
  return "";
}

Kind kind_of(const MenuItem& item) {
  switch (item.kind()) {
    case MenuItemKind::plain: return Kind::item;
    case MenuItemKind::check: return Kind::check;
    case MenuItemKind::icon: return Kind::icon;
    case MenuItemKind::predefined: return Kind::predefined;
  }
  return Kind::item;
}

// A menu, submenu or item that a page named.
using Node = std::variant<std::shared_ptr<MenuBar>, std::shared_ptr<Submenu>, std::shared_ptr<MenuItem>>;

Error bad(const Invocation& invocation, std::string_view key, std::string reason) {
  return invalid_args(invocation, key, reason);
}

Result<Kind> parse_kind(const Invocation& invocation, std::string_view key, const Json& value) {
  if (!value.is_string()) return std::unexpected(bad(invocation, key, std::string("type must be string, but is ") + value.type_name()));
  const auto& text = value.get_ref<const std::string&>();
  for (const auto& entry : k_kinds) {
    if (entry.name == text) return entry.kind;
  }
  return std::unexpected(bad(invocation, key, "unknown menu kind `" + text.substr(0, k_max_id) + "`"));
}

Result<ResourceId> parse_rid(const Invocation& invocation, std::string_view key, const Json& value) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<ResourceId>::max()) {
    return static_cast<ResourceId>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() >= 0 &&
      value.get<std::int64_t>() <= std::numeric_limits<ResourceId>::max()) {
    return static_cast<ResourceId>(value.get<std::int64_t>());
  }
  return std::unexpected(bad(invocation, key, "a resource id is a whole number from 0 to 4294967295"));
}

Result<Node> find(const Invocation& invocation, ResourceId rid, Kind kind) {
  const ResourceTable& table = *invocation.resources;
  switch (kind) {
    case Kind::menu: {
      auto menu = table.get<MenuBar>(rid);
      if (!menu) return std::unexpected(menu.error());
      return Node(*menu);
    }
    case Kind::submenu: {
      auto submenu = table.get<Submenu>(rid);
      if (!submenu) return std::unexpected(submenu.error());
      return Node(*submenu);
    }
    default: {
      auto item = table.get<MenuItem>(rid);
      // An item of another kind is as unknown as a missing one.
      if (!item || kind_of(**item) != kind) return std::unexpected(invalid_resource(rid));
      return Node(*item);
    }
  }
}

// A reference {rid, kind} inside the member `key`.
Result<Node> find_ref(const Invocation& invocation, std::string_view key, const Json& ref) {
  if (!ref.is_object()) return std::unexpected(bad(invocation, key, "a menu reference is an object {rid, kind}"));
  auto rid_it = ref.find("rid");
  auto kind_it = ref.find("kind");
  if (rid_it == ref.end() || kind_it == ref.end()) {
    return std::unexpected(bad(invocation, key, "a menu reference is an object {rid, kind}"));
  }
  auto rid = parse_rid(invocation, key, *rid_it);
  if (!rid) return std::unexpected(rid.error());
  auto kind = parse_kind(invocation, key, *kind_it);
  if (!kind) return std::unexpected(kind.error());
  return find(invocation, *rid, *kind);
}

// The menu or item the top-level `rid` and `kind` name.
Result<Node> target(const Invocation& invocation) {
  auto rid = arg_u32(invocation, "rid");
  if (!rid) return std::unexpected(rid.error());
  auto kind_value = arg_value(invocation, "kind");
  if (!kind_value) return std::unexpected(kind_value.error());
  auto kind = parse_kind(invocation, "kind", **kind_value);
  if (!kind) return std::unexpected(kind.error());
  return find(invocation, *rid, *kind);
}

// Ids and texts are shown by the platform and handed back to native handlers: no NUL byte (the
// platform's strings end there) and a bounded length.
Result<std::string> checked_text(const Invocation& invocation, std::string_view key, const Json& value,
                                 std::size_t limit, std::string_view what) {
  if (!value.is_string()) return std::unexpected(bad(invocation, key, std::string(what) + " must be a string"));
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() > limit) {
    return std::unexpected(bad(invocation, key, std::string(what) + " is longer than " + std::to_string(limit) + " bytes"));
  }
  if (text.find('\0') != std::string::npos) {
    return std::unexpected(bad(invocation, key, std::string(what) + " must not contain a NUL character"));
  }
  return text;
}

Result<std::string> checked_id(const Invocation& invocation, std::string_view key, const Json& value) {
  auto id = checked_text(invocation, key, value, k_max_id, "an id");
  if (!id) return id;
  if (id->empty()) return std::unexpected(bad(invocation, key, "an id must not be empty"));
  if (*id == k_help_submenu_id) return std::unexpected(bad(invocation, key, "the id `" + *id + "` is reserved"));
  return id;
}

// A theme icon's name: letters, digits, '-', '_' and '.'.
Result<std::string> checked_icon(const Invocation& invocation, std::string_view key, const Json& value) {
  if (!value.is_string()) return std::unexpected(bad(invocation, key, "an icon must be a string"));
  const auto& name = value.get_ref<const std::string&>();
  bool ok = !name.empty() && name.size() <= k_max_icon;
  for (char c : name) {
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.');
  }
  if (!ok) return std::unexpected(bad(invocation, key, "an icon is the name of a theme icon (letters, digits, '-', '_', '.')"));
  return name;
}

Result<std::optional<bool>> optional_bool(const Invocation& invocation, std::string_view key, const Json& options,
                                          std::string_view member) {
  auto it = options.find(member);
  if (it == options.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) return std::unexpected(bad(invocation, key, "`" + std::string(member) + "` must be a boolean"));
  return it->get<bool>();
}

std::string new_item_id() { return "item-" + std::to_string(g_next_item.fetch_add(1)); }

Result<MenuEntry> entry_of(const Invocation& invocation, std::string_view key, const Node& node) {
  if (const auto* item = std::get_if<std::shared_ptr<MenuItem>>(&node)) return MenuEntry(*item);
  if (const auto* submenu = std::get_if<std::shared_ptr<Submenu>>(&node)) return MenuEntry(*submenu);
  return std::unexpected(bad(invocation, key, "a menu cannot be an entry of another menu"));
}

Result<Node> build(const Invocation& invocation, Kind kind, const Json& options,
                   const std::optional<Channel>& handler, int depth);

// The entries of `items`: references to existing resources, or options of new entries (with a
// `kind` member) made here.
Result<std::vector<MenuEntry>> entries_of(const Invocation& invocation, std::string_view key, const Json& items,
                                          const std::optional<Channel>& handler, int depth) {
  std::vector<MenuEntry> entries;
  const std::span<const Json> list = items.is_array() ? std::span<const Json>(items.get_ref<const Json::array_t&>())
                                                      : std::span<const Json>(&items, 1);
  for (const Json& element : list) {
    if (!element.is_object()) return std::unexpected(bad(invocation, key, "an entry is an object"));
    Result<Node> node = std::unexpected(Error{});
    if (element.contains("rid")) {
      node = find_ref(invocation, key, element);
    } else {
      if (depth >= k_max_depth) return std::unexpected(bad(invocation, key, "menu entries are nested too deeply"));
      auto kind_it = element.find("kind");
      if (kind_it == element.end()) return std::unexpected(bad(invocation, key, "an entry names its `kind`"));
      auto kind = parse_kind(invocation, key, *kind_it);
      if (!kind) return std::unexpected(kind.error());
      node = build(invocation, *kind, element, handler, depth + 1);
    }
    if (!node) return std::unexpected(node.error());
    auto entry = entry_of(invocation, key, *node);
    if (!entry) return std::unexpected(entry.error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

Result<Node> build(const Invocation& invocation, Kind kind, const Json& options,
                   const std::optional<Channel>& handler, int depth) {
  const std::string_view key = "options";
  if (!options.is_object()) return std::unexpected(bad(invocation, key, "the options are an object"));
  std::optional<std::string> id;
  if (auto it = options.find("id"); it != options.end() && !it->is_null()) {
    auto checked = checked_id(invocation, key, *it);
    if (!checked) return std::unexpected(checked.error());
    id = std::move(*checked);
  }
  std::string text;
  if (auto it = options.find("text"); it != options.end() && !it->is_null()) {
    auto checked = checked_text(invocation, key, *it, k_max_text, "a text");
    if (!checked) return std::unexpected(checked.error());
    text = std::move(*checked);
  }
  auto enabled = optional_bool(invocation, key, options, "enabled");
  if (!enabled) return std::unexpected(enabled.error());
  std::optional<std::string> accelerator;
  if (auto it = options.find("accelerator"); it != options.end() && !it->is_null() && kind != Kind::predefined) {
    auto checked = checked_text(invocation, key, *it, k_max_text, "an accelerator");
    if (!checked) return std::unexpected(checked.error());
    // Parsed here so that the page hears why.
    if (auto parsed = Accelerator::parse(*checked); !parsed) {
      return std::unexpected(bad(invocation, key, parsed.error().message));
    }
    accelerator = std::move(*checked);
  }
  std::optional<std::string_view> accel_view;
  if (accelerator) accel_view = *accelerator;

  auto with_entries = [&](MenuContainer& container) -> Result<void> {
    auto it = options.find("items");
    if (it == options.end() || it->is_null()) return {};
    auto entries = entries_of(invocation, key, *it, handler, depth);
    if (!entries) return std::unexpected(entries.error());
    for (MenuEntry& entry : *entries) {
      if (auto ok = container.append(std::move(entry)); !ok) return std::unexpected(bad(invocation, key, ok.error().message));
    }
    return {};
  };
  // The item's clicks go to the page's channel as the item's id.
  auto wire = [&](const std::shared_ptr<MenuItem>& item) {
    if (handler) item->set_on_activate([channel = *handler, id = item->id()] { channel.send_json(id); });
  };

  switch (kind) {
    case Kind::menu: {
      auto bar = id ? MenuBar::create_with_id(*id) : MenuBar::create();
      if (auto ok = with_entries(*bar); !ok) return std::unexpected(ok.error());
      return bar;
    }
    case Kind::submenu: {
      auto submenu = id ? Submenu::create_with_id(*id, text, enabled->value_or(true))
                        : Submenu::create(text, enabled->value_or(true));
      if (auto ok = with_entries(*submenu); !ok) return std::unexpected(ok.error());
      return submenu;
    }
    case Kind::item:
    case Kind::check:
    case Kind::icon: {
      Result<std::shared_ptr<MenuItem>> item = std::unexpected(Error{});
      std::string item_id = id ? *id : new_item_id();
      if (kind == Kind::item) {
        item = MenuItem::create(std::move(item_id), text, enabled->value_or(true), accel_view);
      } else if (kind == Kind::check) {
        auto checked = optional_bool(invocation, key, options, "checked");
        if (!checked) return std::unexpected(checked.error());
        item = MenuItem::create_check(std::move(item_id), text, enabled->value_or(true), checked->value_or(false),
                                      accel_view);
      } else {
        std::optional<std::string> icon;
        if (auto it = options.find("icon"); it != options.end() && !it->is_null()) {
          auto name = checked_icon(invocation, key, *it);
          if (!name) return std::unexpected(name.error());
          icon = std::move(*name);
        }
        item = MenuItem::create_icon(std::move(item_id), text, enabled->value_or(true), std::move(icon), accel_view);
      }
      if (!item) return std::unexpected(bad(invocation, key, item.error().message));
      wire(*item);
      return *item;
    }
    case Kind::predefined: {
      auto it = options.find("item");
      if (it == options.end() || !it->is_string()) {
        return std::unexpected(bad(invocation, key, "a predefined item names its `item` (\"separator\", \"copy\", …)"));
      }
      auto action = predefined_action(it->get_ref<const std::string&>());
      if (!action) {
        return std::unexpected(
            bad(invocation, key, "unknown predefined item `" + it->get<std::string>().substr(0, k_max_id) + "`"));
      }
      auto item = MenuItem::create_predefined(id ? *id : new_item_id(), *action, text);
      if (enabled->has_value() && *action != PredefinedAction::separator) item->set_enabled(**enabled);
      return item;
    }
  }
  return std::unexpected(bad(invocation, key, "unknown menu kind"));
}

// A resource the page may use from now on, for an entry the shell hands it.
Json reference(const Invocation& invocation, const Node& node) {
  return std::visit(
      [&](const auto& value) -> Json {
        using T = typename std::decay_t<decltype(value)>::element_type;
        ResourceId rid = invocation.resources->add(value);
        std::string_view kind;
        if constexpr (std::is_same_v<T, MenuBar>) {
          kind = k_kind_menu;
        } else if constexpr (std::is_same_v<T, Submenu>) {
          kind = k_kind_submenu;
        } else {
          kind = kind_name(kind_of(*value));
        }
        return Json{{"rid", rid}, {"kind", kind}, {"id", value->id()}};
      },
      node);
}

Json reference(const Invocation& invocation, const MenuEntry& entry) {
  return std::visit([&](const auto& value) { return reference(invocation, Node(value)); }, entry);
}

// The menu or submenu that `rid` and `kind` name; anything else is refused with `refusal`.
Result<std::shared_ptr<MenuContainer>> target_container(const Invocation& invocation,
                                                        std::string_view refusal = "only a Menu or a Submenu has entries") {
  auto node = target(invocation);
  if (!node) return std::unexpected(node.error());
  if (auto* bar = std::get_if<std::shared_ptr<MenuBar>>(&*node)) return std::shared_ptr<MenuContainer>(std::move(*bar));
  if (auto* submenu = std::get_if<std::shared_ptr<Submenu>>(&*node)) return std::shared_ptr<MenuContainer>(std::move(*submenu));
  return std::unexpected(bad(invocation, "kind", std::string(refusal)));
}

// The item that `rid` and `kind` name when its kind is one of `kinds`; else refused with `refusal`.
Result<std::shared_ptr<MenuItem>> target_item(const Invocation& invocation, std::initializer_list<MenuItemKind> kinds,
                                              std::string_view refusal) {
  auto node = target(invocation);
  if (!node) return std::unexpected(node.error());
  if (const auto* item = std::get_if<std::shared_ptr<MenuItem>>(&*node)) {
    for (MenuItemKind kind : kinds) {
      if ((*item)->kind() == kind) return *item;
    }
  }
  return std::unexpected(bad(invocation, "kind", std::string(refusal)));
}

// A submenu or an item: the entries with a label and an enabled state of their own.
class Labelled {
 public:
  static Result<Labelled> of(const Invocation& invocation, std::string_view refusal) {
    auto node = target(invocation);
    if (!node) return std::unexpected(node.error());
    if (const auto* submenu = std::get_if<std::shared_ptr<Submenu>>(&*node)) return Labelled(*submenu, nullptr);
    if (const auto* item = std::get_if<std::shared_ptr<MenuItem>>(&*node)) return Labelled(nullptr, *item);
    return std::unexpected(bad(invocation, "kind", std::string(refusal)));
  }

  std::string label() const { return submenu_ ? submenu_->label() : item_->label(); }
  void set_label(std::string label) const {
    submenu_ ? submenu_->set_label(std::move(label)) : item_->set_label(std::move(label));
  }
  bool enabled() const { return submenu_ ? submenu_->enabled() : item_->enabled(); }
  void set_enabled(bool enabled) const { submenu_ ? submenu_->set_enabled(enabled) : item_->set_enabled(enabled); }

 private:
  Labelled(std::shared_ptr<Submenu> submenu, std::shared_ptr<MenuItem> item)
      : submenu_(std::move(submenu)), item_(std::move(item)) {}
  std::shared_ptr<Submenu> submenu_;
  std::shared_ptr<MenuItem> item_;
};

constexpr std::string_view k_no_text = "a Menu has no text";
constexpr std::string_view k_always_enabled = "a Menu is always enabled";
constexpr std::string_view k_no_check_mark = "only a Check item has a check mark";

// Another platform's application menu: only checks that a submenu is named.
Result<Json> submenu_only(const Invocation& invocation) {
  auto node = target(invocation);
  if (!node) return std::unexpected(node.error());
  if (!std::holds_alternative<std::shared_ptr<Submenu>>(*node)) {
    return std::unexpected(bad(invocation, "kind", "only a Submenu can be this menu"));
  }
  return nullptr;
}

// Adds the entries of the `items` argument at `position` on (none: at the end), in their order.
Result<Json> add_entries(const Invocation& invocation, std::optional<std::size_t> position) {
  auto container = target_container(invocation);
  if (!container) return std::unexpected(container.error());
  auto items = arg_value(invocation, "items");
  if (!items) return std::unexpected(items.error());
  auto entries = entries_of(invocation, "items", **items, std::nullopt, 0);
  if (!entries) return std::unexpected(entries.error());
  for (MenuEntry& entry : *entries) {
    auto ok = position ? (*container)->insert(std::move(entry), (*position)++) : (*container)->append(std::move(entry));
    if (!ok) return std::unexpected(ok.error());
  }
  return nullptr;
}

Result<std::shared_ptr<MenuBar>> menu_arg(const Invocation& invocation) {
  auto node = target(invocation);
  if (!node) return std::unexpected(node.error());
  if (const auto* bar = std::get_if<std::shared_ptr<MenuBar>>(&*node)) return *bar;
  return std::unexpected(bad(invocation, "kind", "only a Menu can be a menu bar"));
}

Json optional_menu_reference(const Invocation& invocation, const std::shared_ptr<MenuBar>& bar) {
  return bar ? reference(invocation, Node(bar)) : Json(nullptr);
}

struct Command {
  std::string_view name;
  Result<Json> (*work)(const Invocation&);
};

const Command k_commands[] = {
    {"append", [](const Invocation& invocation) { return add_entries(invocation, std::nullopt); }},
    {"prepend", [](const Invocation& invocation) { return add_entries(invocation, std::size_t{0}); }},
    {"insert",
     [](const Invocation& invocation) -> Result<Json> {
       auto position = arg_u32(invocation, "position");
       if (!position) return std::unexpected(position.error());
       return add_entries(invocation, std::size_t{*position});
     }},
    {"remove",
     [](const Invocation& invocation) -> Result<Json> {
       auto container = target_container(invocation);
       if (!container) return std::unexpected(container.error());
       auto item = arg_value(invocation, "item");
       if (!item) return std::unexpected(item.error());
       auto removed = find_ref(invocation, "item", **item);
       if (!removed) return std::unexpected(removed.error());
       auto entry = entry_of(invocation, "item", *removed);
       if (!entry) return std::unexpected(entry.error());
       if (auto ok = (*container)->remove(*entry); !ok) return std::unexpected(ok.error());
       return nullptr;
     }},
    {"remove_at",
     [](const Invocation& invocation) -> Result<Json> {
       auto container = target_container(invocation);
       if (!container) return std::unexpected(container.error());
       auto position = arg_u32(invocation, "position");
       if (!position) return std::unexpected(position.error());
       auto removed = (*container)->remove_at(*position);
       return removed ? reference(invocation, *removed) : Json(nullptr);
     }},
    {"items",
     [](const Invocation& invocation) -> Result<Json> {
       auto container = target_container(invocation);
       if (!container) return std::unexpected(container.error());
       Json list = Json::array();
       for (const MenuEntry& entry : (*container)->items()) list.push_back(reference(invocation, entry));
       return list;
     }},
    {"get",
     [](const Invocation& invocation) -> Result<Json> {
       auto container = target_container(invocation);
       if (!container) return std::unexpected(container.error());
       auto id = arg<std::string>(invocation, "id");
       if (!id) return std::unexpected(id.error());
       auto found = (*container)->get(*id);
       return found ? reference(invocation, *found) : Json(nullptr);
     }},
    {"text",
     [](const Invocation& invocation) -> Result<Json> {
       auto entry = Labelled::of(invocation, k_no_text);
       if (!entry) return std::unexpected(entry.error());
       return entry->label();
     }},
    {"set_text",
     [](const Invocation& invocation) -> Result<Json> {
       auto entry = Labelled::of(invocation, k_no_text);
       if (!entry) return std::unexpected(entry.error());
       auto value = arg_value(invocation, "text");
       if (!value) return std::unexpected(value.error());
       auto text = checked_text(invocation, "text", **value, k_max_text, "a text");
       if (!text) return std::unexpected(text.error());
       entry->set_label(std::move(*text));
       return nullptr;
     }},
    {"is_enabled",
     [](const Invocation& invocation) -> Result<Json> {
       auto entry = Labelled::of(invocation, k_always_enabled);
       if (!entry) return std::unexpected(entry.error());
       return entry->enabled();
     }},
    {"set_enabled",
     [](const Invocation& invocation) -> Result<Json> {
       auto entry = Labelled::of(invocation, k_always_enabled);
       if (!entry) return std::unexpected(entry.error());
       auto enabled = arg<bool>(invocation, "enabled");
       if (!enabled) return std::unexpected(enabled.error());
       entry->set_enabled(*enabled);
       return nullptr;
     }},
    {"set_accelerator",
     [](const Invocation& invocation) -> Result<Json> {
       auto item = target_item(invocation, {MenuItemKind::plain, MenuItemKind::check, MenuItemKind::icon},
                               "only a MenuItem, Check or Icon has an accelerator");
       if (!item) return std::unexpected(item.error());
       auto value = arg_value(invocation, "accelerator");
       if (!value) return std::unexpected(value.error());
       if ((*value)->is_null()) {
         (void)(*item)->set_accelerator(std::nullopt);
         return nullptr;
       }
       auto text = checked_text(invocation, "accelerator", **value, k_max_text, "an accelerator");
       if (!text) return std::unexpected(text.error());
       if (auto ok = (*item)->set_accelerator(*text); !ok) {
         return std::unexpected(bad(invocation, "accelerator", ok.error().message));
       }
       return nullptr;
     }},
    {"is_checked",
     [](const Invocation& invocation) -> Result<Json> {
       auto item = target_item(invocation, {MenuItemKind::check}, k_no_check_mark);
       if (!item) return std::unexpected(item.error());
       return (*item)->checked();
     }},
    {"set_checked",
     [](const Invocation& invocation) -> Result<Json> {
       auto item = target_item(invocation, {MenuItemKind::check}, k_no_check_mark);
       if (!item) return std::unexpected(item.error());
       auto checked = arg<bool>(invocation, "checked");
       if (!checked) return std::unexpected(checked.error());
       (*item)->set_checked(*checked);
       return nullptr;
     }},
    {"set_icon",
     [](const Invocation& invocation) -> Result<Json> {
       auto item = target_item(invocation, {MenuItemKind::icon}, "only an Icon item has an icon");
       if (!item) return std::unexpected(item.error());
       auto value = arg_value(invocation, "icon");
       if (!value) return std::unexpected(value.error());
       if ((*value)->is_null()) {
         (*item)->set_icon(std::nullopt);
         return nullptr;
       }
       auto icon = checked_icon(invocation, "icon", **value);
       if (!icon) return std::unexpected(icon.error());
       (*item)->set_icon(std::move(*icon));
       return nullptr;
     }},
    {"popup",
     [](const Invocation& invocation) -> Result<Json> {
       auto container = target_container(invocation, "only a Menu or a Submenu pops up");
       if (!container) return std::unexpected(container.error());
       std::shared_ptr<const MenuContainer> menu = std::move(*container);
       auto window = optional_arg<std::string>(invocation, "window");
       if (!window) return std::unexpected(window.error());
       std::optional<LogicalPosition> at;
       auto at_value = optional_arg<Json>(invocation, "at");
       if (!at_value) return std::unexpected(at_value.error());
       if (*at_value) {
         const Json& point = **at_value;
         auto coordinate = [&](const char* name) -> std::optional<int> {
           if (!point.is_object()) return std::nullopt;
           auto it = point.find(name);
           if (it == point.end() || !it->is_number_integer()) return std::nullopt;
           std::int64_t value = it->get<std::int64_t>();
           if (value < -1'000'000 || value > 1'000'000) return std::nullopt;
           return static_cast<int>(value);
         };
         auto x = coordinate("x");
         auto y = coordinate("y");
         if (!x || !y) return std::unexpected(bad(invocation, "at", "a position is {x, y} with whole numbers of logical pixels"));
         at = LogicalPosition{*x, *y};
       }
       if (auto ok = popup_menu(*invocation.app, window->value_or(invocation.window_label), std::move(menu), at); !ok) {
         return std::unexpected(ok.error());
       }
       return nullptr;
     }},
    {"set_as_app_menu",
     [](const Invocation& invocation) -> Result<Json> {
       auto bar = menu_arg(invocation);
       if (!bar) return std::unexpected(bar.error());
       auto previous = set_menu(*invocation.app, *bar);
       if (!previous) return std::unexpected(previous.error());
       return optional_menu_reference(invocation, *previous);
     }},
    {"set_as_window_menu",
     [](const Invocation& invocation) -> Result<Json> {
       auto bar = menu_arg(invocation);
       if (!bar) return std::unexpected(bar.error());
       auto window = optional_arg<std::string>(invocation, "window");
       if (!window) return std::unexpected(window.error());
       auto previous = set_window_menu(*invocation.app, window->value_or(invocation.window_label), *bar);
       if (!previous) return std::unexpected(previous.error());
       return optional_menu_reference(invocation, *previous);
     }},
    {"create_default",
     [](const Invocation& invocation) -> Result<Json> {
       auto bar = default_menu_bar();
       ResourceId rid = invocation.resources->add(bar);
       return Json::array({rid, bar->id()});
     }},
    {"set_as_help_menu_for_nsapp", submenu_only},
    {"set_as_windows_menu_for_nsapp", submenu_only},
};

Result<Json> new_entry(const Invocation& invocation) {
  auto kind_value = arg_value(invocation, "kind");
  if (!kind_value) return std::unexpected(kind_value.error());
  auto kind = parse_kind(invocation, "kind", **kind_value);
  if (!kind) return std::unexpected(kind.error());
  auto options = optional_arg<Json>(invocation, "options");
  if (!options) return std::unexpected(options.error());
  auto handler = optional_arg_channel(invocation, "handler");
  if (!handler) return std::unexpected(handler.error());
  auto built = build(invocation, *kind, options->value_or(Json::object()), *handler, 0);
  if (!built) return std::unexpected(built.error());
  ResourceId rid = std::visit([&](const auto& value) { return invocation.resources->add(value); }, *built);
  return Json::array({rid, std::visit([](const auto& value) { return value->id(); }, *built)});
}

std::shared_ptr<Submenu> submenu(std::string label, std::initializer_list<PredefinedAction> actions) {
  auto menu = Submenu::create(std::move(label), true);
  for (PredefinedAction action : actions) (void)menu->append(MenuItem::create_predefined(new_item_id(), action, ""));
  return menu;
}

}  // namespace

std::shared_ptr<MenuBar> default_menu_bar() {
  using enum PredefinedAction;
  auto bar = MenuBar::create();
  (void)bar->append(submenu("File", {close_window, quit}));
  (void)bar->append(submenu("Edit", {undo, redo, separator, cut, copy, paste, separator, select_all}));
  (void)bar->append(submenu("View", {fullscreen}));
  (void)bar->append(submenu("Window", {minimize, maximize, separator, close_window}));
  (void)bar->append(Submenu::create_with_id(std::string(k_help_submenu_id), "Help", true));
  return bar;
}

MenuPlugin::MenuPlugin() : Plugin(std::string(k_plugin_name)) {
  add_command("new", [](Invocation invocation) { answer_on_loop(std::move(invocation), new_entry); });
  for (const Command& command : k_commands) {
    add_command(std::string(command.name),
                [work = command.work](Invocation invocation) { answer_on_loop(std::move(invocation), work); });
  }
}

std::unique_ptr<Plugin> init() { return std::make_unique<MenuPlugin>(); }

}  // namespace shell::menus
