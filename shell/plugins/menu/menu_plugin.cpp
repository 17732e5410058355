/*
 * Implements the menu commands that a page calls over the bridge, all of them on the event-loop
 * thread. Each command reads its arguments from the Call and finds the menus and items it names by
 * a rid and a kind name in the call's resource table. `new` builds a menu, submenu or item from a
 * JSON options object, recursing through nested `items`. It checks ids, texts, accelerators and
 * icons, wires item clicks to an optional channel, stores the result and returns its rid and id.
 * Entries handed back to the page go through reference, which adds them to the table.
 * default_menu_bar builds a standard bar of predefined items, and MenuPlugin registers the command
 * table.
 */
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
// Also the bound for accelerators, which share this limit with labels.
constexpr std::size_t k_max_text = 4096;
// Icon names are checked against this in checked_icon; a 256-character name is refused.
constexpr std::size_t k_max_icon = 255;
// How deep nested item options may go in one `new`.
constexpr int k_max_depth = 16;

// Counter behind generated item ids; the first call to new_item_id yields "item-1". It is atomic
// so that concurrent callers never get the same number.
std::atomic<std::uint64_t> g_next_item{1};

// The six kinds a page can name: menu and submenu are containers, and the last four correspond to
// MenuItemKind values.
enum class Kind { menu, submenu, item, check, icon, predefined };

struct KindName {
  std::string_view name;
  Kind kind;
};
// One table serves both directions: parse_kind maps a name to a Kind and kind_name maps a Kind
// back to its name. Every Kind appears exactly once.
constexpr KindName k_kinds[] = {
    {k_kind_menu, Kind::menu},   {k_kind_submenu, Kind::submenu}, {k_kind_item, Kind::item},
    {k_kind_check, Kind::check}, {k_kind_icon, Kind::icon},       {k_kind_predefined, Kind::predefined},
};

// Linear search over the six entries. Since every enumerator is listed, the empty result is only
// reached for a value outside the enum.
std::string_view kind_name(Kind kind) {
  for (const auto& entry : k_kinds) {
    if (entry.kind == kind) return entry.name;
  }
  return "";
}

// Maps an item's own kind to the page's naming, where a plain item is `item`. The trailing return
// covers a value outside the switch.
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

// Shorthand so that every refusal names the argument key it concerns.
Error bad(const Call& call, std::string_view key, const std::string& reason) { return invalid_args(call, key, reason); }

// A string such as the check kind's name yields Kind::check. A non-string is refused with its JSON
// type name. An unknown name is echoed cut to k_max_id characters, so a huge string cannot swell
// the error.
Result<Kind> parse_kind(const Call& call, std::string_view key, const Json& value) {
  if (!value.is_string())
    return std::unexpected(bad(call, key, std::string("type must be string, but is ") + value.type_name()));
  const auto& text = value.get_ref<const std::string&>();
  for (const auto& entry : k_kinds) {
    if (entry.name == text) return entry.kind;
  }
  return std::unexpected(bad(call, key, "unknown menu kind `" + text.substr(0, k_max_id) + "`"));
}

// JSON integers may be stored as unsigned or as signed; both are accepted when they fall within
// ResourceId. For example, 7 passes, while -1, 7.5 and 4294967296 are refused, the last two only
// if they exceed ResourceId or are floating.
Result<ResourceId> parse_rid(const Call& call, std::string_view key, const Json& value) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<ResourceId>::max()) {
    return static_cast<ResourceId>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() >= 0 &&
      value.get<std::int64_t>() <= std::numeric_limits<ResourceId>::max()) {
    return static_cast<ResourceId>(value.get<std::int64_t>());
  }
  return std::unexpected(bad(call, key, "a resource id is a whole number from 0 to 4294967295"));
}

// Menus and submenus use the table's typed lookup, and its error passes through unchanged. Items
// are fetched as MenuItem and then compared by kind, so a check item named as a plain `item` fails
// like a missing rid.
Result<Node> find(const Call& call, ResourceId rid, Kind kind) {
  const ResourceTable& table = *call.resources;
  switch (kind) {
    case Kind::menu: {
      auto menu = SHELL_TRY(table.get<MenuBar>(rid));
      return Node(menu);
    }
    case Kind::submenu: {
      auto submenu = SHELL_TRY(table.get<Submenu>(rid));
      return Node(submenu);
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
Result<Node> find_ref(const Call& call, std::string_view key, const Json& ref) {
  // A non-object and an object missing rid or kind get the same message; extra members are
  // ignored.
  if (!ref.is_object()) return std::unexpected(bad(call, key, "a menu reference is an object {rid, kind}"));
  auto rid_it = ref.find("rid");
  auto kind_it = ref.find("kind");
  if (rid_it == ref.end() || kind_it == ref.end()) {
    return std::unexpected(bad(call, key, "a menu reference is an object {rid, kind}"));
  }
  auto rid = SHELL_TRY(parse_rid(call, key, *rid_it));
  auto kind = SHELL_TRY(parse_kind(call, key, *kind_it));
  return find(call, rid, kind);
}

// The menu or item the top-level `rid` and `kind` name.
Result<Node> target(const Call& call) {
  // Used by commands whose target comes in the top-level `rid` and `kind` arguments rather than in
  // a nested reference.
  auto rid = SHELL_TRY(arg_u32(call, "rid"));
  auto kind_value = SHELL_TRY(arg_value(call, "kind"));
  auto kind = SHELL_TRY(parse_kind(call, "kind", *kind_value));
  return find(call, rid, kind);
}

// Ids and texts are shown by the platform and handed back to native handlers: no NUL byte (the
// platform's strings end there) and a bounded length.
constexpr TextRule k_id_rule{.what = "an id", .most = k_max_id, .not_empty = true};
// Unlike ids, texts may be empty, so an item can have a blank label.
constexpr TextRule k_text_rule{.what = "a text", .most = k_max_text};
constexpr TextRule k_accelerator_rule{.what = "an accelerator", .most = k_max_text};

// The help submenu's id is refused so that a page cannot create an entry sharing the id that
// default_menu_bar gives its Help submenu.
Result<std::string> checked_id(const Call& call, std::string_view key, const Json& value) {
  auto id = SHELL_TRY(text_value(call, key, value, k_id_rule));
  if (id == k_help_submenu_id) return std::unexpected(bad(call, key, "the id `" + id + "` is reserved"));
  return id;
}

// A theme icon's name: letters, digits, '-', '_' and '.'.
Result<std::string> checked_icon(const Call& call, std::string_view key, const Json& value) {
  if (!value.is_string()) return std::unexpected(bad(call, key, "an icon must be a string"));
  const auto& name = value.get_ref<const std::string&>();
  // Empty names and names over 255 characters fail before the scan. The scan then keeps ok false
  // from the first bad character on: "document-open" passes, "a/b" fails at '/'.
  bool ok = !name.empty() && name.size() <= k_max_icon;
  for (char c : name) {
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.');
  }
  if (!ok)
    return std::unexpected(bad(call, key, "an icon is the name of a theme icon (letters, digits, '-', '_', '.')"));
  return name;
}

// Used whenever the options give no id, so every item has one to report on clicks.
std::string new_item_id() { return "item-" + std::to_string(g_next_item.fetch_add(1)); }

// Only submenus and items can sit inside a container; a MenuBar named as an entry is refused.
Result<MenuEntry> entry_of(const Call& call, std::string_view key, const Node& node) {
  if (const auto* item = std::get_if<std::shared_ptr<MenuItem>>(&node)) return MenuEntry(*item);
  if (const auto* submenu = std::get_if<std::shared_ptr<Submenu>>(&node)) return MenuEntry(*submenu);
  return std::unexpected(bad(call, key, "a menu cannot be an entry of another menu"));
}

// Declared ahead because build and entries_of call each other for nested entries.
Result<Node> build(const Call& call, Kind kind, const Json& options, const std::optional<Channel>& handler, int depth);

// The entries of `items`: references to existing resources, or options of new entries (with a
// `kind` member) made here.
Result<std::vector<MenuEntry>> entries_of(const Call& call, std::string_view key, const Json& items,
                                          const std::optional<Channel>& handler, int depth) {
  // Entries are collected in full before anything is appended, so a bad element refuses the whole
  // list.
  std::vector<MenuEntry> entries;
  // A single object counts as a one-element list: `items: {...}` behaves like `items: [{...}]`.
  // The span borrows from `items` without copying.
  const std::span<const Json> list = items.is_array() ? std::span<const Json>(items.get_ref<const Json::array_t&>())
                                                      : std::span<const Json>(&items, 1);
  for (const Json& element : list) {
    if (!element.is_object()) return std::unexpected(bad(call, key, "an entry is an object"));
    // A placeholder that both branches below replace.
    Result<Node> node = std::unexpected(Error{});
    // An element with `rid` is a reference even if it also carries a kind or options; only
    // elements without one are built.
    if (element.contains("rid")) {
      node = find_ref(call, key, element);
    } else {
      // Only built entries count toward depth. The top-level build is at depth 0, and each nesting
      // adds one. A build at depth 16 can still exist, but its own `items` are refused, so built
      // entries nest at most 16 levels below the top.
      if (depth >= k_max_depth) return std::unexpected(bad(call, key, "menu entries are nested too deeply"));
      auto kind_it = element.find("kind");
      if (kind_it == element.end()) return std::unexpected(bad(call, key, "an entry names its `kind`"));
      auto kind = SHELL_TRY(parse_kind(call, key, *kind_it));
      // The same handler goes down, so items built inside one `new` all report their clicks to the
      // page's channel.
      node = build(call, kind, element, handler, depth + 1);
    }
    // Both lookup and build failures stop the list here with their own error.
    if (!node) return std::unexpected(node.error());
    auto entry = SHELL_TRY(entry_of(call, key, *node));
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Reads the options common to all kinds first (id, text, enabled, accelerator), then what each
// kind adds. A member set to null counts as absent. Every refusal is reported under the key
// "options", however deeply the entry is nested.
Result<Node> build(const Call& call, Kind kind, const Json& options, const std::optional<Channel>& handler, int depth) {
  const std::string_view key = "options";
  if (!options.is_object()) return std::unexpected(bad(call, key, "the options are an object"));
  std::optional<std::string> id;
  // A given id must pass checked_id. With no id, menus and submenus get whatever their create
  // makes, and items get a generated one.
  if (auto it = options.find("id"); it != options.end() && !it->is_null()) {
    auto checked = SHELL_TRY(checked_id(call, key, *it));
    id = std::move(checked);
  }
  std::string text;
  if (auto it = options.find("text"); it != options.end() && !it->is_null()) {
    auto checked = SHELL_TRY(text_value(call, key, *it, k_text_rule));
    text = std::move(checked);
  }
  // Left empty when absent; each kind below then defaults it to true.
  auto enabled = SHELL_TRY(member_bool(call, key, options, "enabled"));
  std::optional<std::string> accelerator;
  // Predefined items ignore `accelerator` entirely, even a malformed one.
  if (auto it = options.find("accelerator"); it != options.end() && !it->is_null() && kind != Kind::predefined) {
    auto checked = SHELL_TRY(text_value(call, key, *it, k_accelerator_rule));
    // Parsed here so that the page hears why.
    if (auto parsed = Accelerator::parse(checked); !parsed) {
      return std::unexpected(bad(call, key, parsed.error().message));
    }
    // The original text is kept rather than the parsed form. accel_view below borrows from it, and
    // the string lives until build returns.
    accelerator = std::move(checked);
  }
  std::optional<std::string_view> accel_view;
  if (accelerator) accel_view = *accelerator;

  // Appends entries in the order given. On a refused append, the container's message is returned
  // as an options error, and build returns that error, so the partly filled container is not
  // handed back.
  auto with_entries = [&](MenuContainer& container) -> Result<void> {
    auto it = options.find("items");
    if (it == options.end() || it->is_null()) return {};
    auto entries = SHELL_TRY(entries_of(call, key, *it, handler, depth));
    for (MenuEntry& entry : entries) {
      if (auto ok = container.append(std::move(entry)); !ok) return std::unexpected(bad(call, key, ok.error().message));
    }
    return {};
  };
  // The item's clicks go to the page's channel as the item's id.
  auto wire = [&](const std::shared_ptr<MenuItem>& item) {
    // The click callback captures a copy of the channel and the item's id. With no handler, no
    // callback is set here.
    if (handler) item->set_on_activate([channel = *handler, id = item->id()] { channel.send_json(id); });
  };

  switch (kind) {
    case Kind::menu: {
      // A menu bar uses only `id` and `items`; text and enabled are ignored for it.
      auto bar = id ? MenuBar::create_with_id(*id) : MenuBar::create();
      if (auto ok = with_entries(*bar); !ok) return std::unexpected(ok.error());
      return bar;
    }
    case Kind::submenu: {
      // A submenu is enabled unless `enabled` is given as false.
      auto submenu = id ? Submenu::create_with_id(*id, text, enabled.value_or(true))
                        : Submenu::create(text, enabled.value_or(true));
      if (auto ok = with_entries(*submenu); !ok) return std::unexpected(ok.error());
      return submenu;
    }
    case Kind::item:
    case Kind::check:
    case Kind::icon: {
      Result<std::shared_ptr<MenuItem>> item = std::unexpected(Error{});
      // For example, with no `id`, a fresh "item-N" name is used, taken from g_next_item.
      std::string item_id = id ? *id : new_item_id();
      if (kind == Kind::item) {
        item = MenuItem::create(std::move(item_id), text, enabled.value_or(true), accel_view);
      } else if (kind == Kind::check) {
        // A check item starts unchecked unless `checked` is true.
        auto checked = SHELL_TRY(member_bool(call, key, options, "checked"));
        item = MenuItem::create_check(std::move(item_id), text, enabled.value_or(true), checked.value_or(false),
                                      accel_view);
      } else {
        std::optional<std::string> icon;
        if (auto it = options.find("icon"); it != options.end() && !it->is_null()) {
          auto name = SHELL_TRY(checked_icon(call, key, *it));
          icon = std::move(name);
        }
        // An absent or null `icon` creates the item without an icon.
        item = MenuItem::create_icon(std::move(item_id), text, enabled.value_or(true), std::move(icon), accel_view);
      }
      // Creation errors, such as one from the item's own accelerator handling, reach the page as
      // options errors.
      if (!item) return std::unexpected(bad(call, key, item.error().message));
      // Only plain, check and icon items are wired to the handler; predefined items built below
      // are not.
      wire(*item);
      return *item;
    }
    case Kind::predefined: {
      auto it = options.find("item");
      if (it == options.end() || !it->is_string()) {
        // `item` must be a string that names the predefined action; any other type gets this
        // message.
        return std::unexpected(bad(call, key, "a predefined item names its `item` (\"separator\", \"copy\", …)"));
      }
      auto action = predefined_action(it->get_ref<const std::string&>());
      if (!action) {
        return std::unexpected(
            bad(call, key, "unknown predefined item `" + it->get<std::string>().substr(0, k_max_id) + "`"));
      }
      // The text is passed through even for actions that may not show it.
      auto item = MenuItem::create_predefined(id ? *id : new_item_id(), *action, text);
      // enabled is applied only when given, and never to a separator, which keeps the state
      // create_predefined gave it.
      if (enabled.has_value() && *action != PredefinedAction::separator) item->set_enabled(*enabled);
      return item;
    }
  }
  // Reached only for a Kind value outside the enum.
  return std::unexpected(bad(call, key, "unknown menu kind"));
}

// A resource the page may use from now on, for an entry the shell hands it.
Json reference(const Call& call, const Node& node) {
  // Adds the node to the resource table and describes it as {rid, kind, id}, the same shape
  // find_ref accepts back, plus the id.
  return std::visit(
      [&](const auto& value) -> Json {
        using T = typename std::decay_t<decltype(value)>::element_type;
        ResourceId rid = call.resources->add(value);
        std::string_view kind;
        if constexpr (std::is_same_v<T, MenuBar>) {
          kind = k_kind_menu;
        } else if constexpr (std::is_same_v<T, Submenu>) {
          kind = k_kind_submenu;
        } else {
          // An item's kind comes from its MenuItemKind, so a check item is reported as a check and
          // not as a plain item.
          kind = kind_name(kind_of(*value));
        }
        return Json{{"rid", rid}, {"kind", kind}, {"id", value->id()}};
      },
      node);
}

Json reference(const Call& call, const MenuEntry& entry) {
  // Converts whichever pointer the entry holds into a Node and references that.
  return std::visit([&](const auto& value) { return reference(call, Node(value)); }, entry);
}

// The menu or submenu that `rid` and `kind` name; anything else is refused with `refusal`.
Result<std::shared_ptr<MenuContainer>> target_container(
    const Call& call, std::string_view refusal = "only a Menu or a Submenu has entries") {
  // The submenu or bar is returned as its MenuContainer base, so one set of container commands
  // serves both.
  auto node = SHELL_TRY(target(call));
  if (auto* bar = std::get_if<std::shared_ptr<MenuBar>>(&node)) return std::shared_ptr<MenuContainer>(std::move(*bar));
  if (auto* submenu = std::get_if<std::shared_ptr<Submenu>>(&node))
    return std::shared_ptr<MenuContainer>(std::move(*submenu));
  return std::unexpected(bad(call, "kind", std::string(refusal)));
}

// The item that `rid` and `kind` name when its kind is one of `kinds`; else refused with `refusal`.
Result<std::shared_ptr<MenuItem>> target_item(const Call& call, std::initializer_list<MenuItemKind> kinds,
                                              std::string_view refusal) {
  // A menu, a submenu, or an item of a kind not in `kinds` all get the same refusal under "kind".
  auto node = SHELL_TRY(target(call));
  if (const auto* item = std::get_if<std::shared_ptr<MenuItem>>(&node)) {
    for (MenuItemKind kind : kinds) {
      if ((*item)->kind() == kind) return *item;
    }
  }
  return std::unexpected(bad(call, "kind", std::string(refusal)));
}

// A submenu or an item: the entries with a label and an enabled state of their own.
class Labelled {
 public:
  // Only a MenuBar is refused, with the caller's message: k_no_text for text commands and
  // k_always_enabled for enabled commands.
  static Result<Labelled> of(const Call& call, std::string_view refusal) {
    auto node = SHELL_TRY(target(call));
    if (const auto* submenu = std::get_if<std::shared_ptr<Submenu>>(&node)) return Labelled(*submenu, nullptr);
    if (const auto* item = std::get_if<std::shared_ptr<MenuItem>>(&node)) return Labelled(nullptr, *item);
    return std::unexpected(bad(call, "kind", std::string(refusal)));
  }

  // Exactly one of the two pointers is set by of(), so each ternary picks the one that exists.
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
Result<Json> submenu_only(const Call& call) {
  // Nothing is changed: the command succeeds with null once the target is a submenu.
  auto node = SHELL_TRY(target(call));
  if (!std::holds_alternative<std::shared_ptr<Submenu>>(node)) {
    return std::unexpected(bad(call, "kind", "only a Submenu can be this menu"));
  }
  return nullptr;
}

// Adds the entries of the `items` argument at `position` on (none: at the end), in their order.
Result<Json> add_entries(const Call& call, std::optional<std::size_t> position) {
  // Entries are all resolved or built before the first insertion. An insertion that fails stops
  // the loop, and the entries inserted before it stay in place.
  auto container = SHELL_TRY(target_container(call));
  auto items = SHELL_TRY(arg_value(call, "items"));
  // With no handler, entries built inline here have no click callback.
  auto entries = SHELL_TRY(entries_of(call, "items", *items, std::nullopt, 0));
  for (MenuEntry& entry : entries) {
    // The position grows with each insert, so the entries keep their order. Adding [a, b] at 2
    // puts a at 2 and b at 3; prepend starts at 0.
    SHELL_TRY(position ? container->insert(std::move(entry), (*position)++) : container->append(std::move(entry)));
  }
  return nullptr;
}

Result<std::shared_ptr<MenuBar>> menu_arg(const Call& call) {
  auto node = SHELL_TRY(target(call));
  if (const auto* bar = std::get_if<std::shared_ptr<MenuBar>>(&node)) return *bar;
  return std::unexpected(bad(call, "kind", "only a Menu can be a menu bar"));
}

// A previous menu that was empty (none was set) becomes JSON null.
Json optional_menu_reference(const Call& call, const std::shared_ptr<MenuBar>& bar) {
  return bar ? reference(call, Node(bar)) : Json(nullptr);
}

Result<Json> new_entry(const Call& call);

// The commands: every one works on the event-loop thread, where menus are shown and changed.
std::vector<CommandRow> command_rows() {
  // Each row names the command, the thread it runs on and its handler; handlers that take App get
  // the application as well.
  return {
      command("new", RunsOn::loop, new_entry),
      command("append", RunsOn::loop, [](const Call& call) { return add_entries(call, std::nullopt); }),
      command("prepend", RunsOn::loop, [](const Call& call) { return add_entries(call, std::size_t{0}); }),
      command("insert", RunsOn::loop,
              [](const Call& call) -> Result<Json> {
                // The u32 argument widens to size_t for add_entries.
                auto position = SHELL_TRY(arg_u32(call, "position"));
                return add_entries(call, std::size_t{position});
              }),
      command("remove", RunsOn::loop,
              [](const Call& call) -> Result<Json> {
                auto container = SHELL_TRY(target_container(call));
                auto item = SHELL_TRY(arg_value(call, "item"));
                auto removed = SHELL_TRY(find_ref(call, "item", *item));
                auto entry = SHELL_TRY(entry_of(call, "item", removed));
                // The container's error is passed on as it is, not rewritten as an argument error.
                if (auto ok = container->remove(entry); !ok) return std::unexpected(ok.error());
                return nullptr;
              }),
      command("remove_at", RunsOn::loop,
              [](const Call& call) -> Result<Json> {
                auto container = SHELL_TRY(target_container(call));
                auto position = SHELL_TRY(arg_u32(call, "position"));
                // Returns the removed entry as a reference, or null when remove_at gives nothing
                // back.
                auto removed = container->remove_at(position);
                return removed ? reference(call, *removed) : Json(nullptr);
              }),
      command("items", RunsOn::loop,
              [](const Call& call) -> Result<Json> {
                auto container = SHELL_TRY(target_container(call));
                Json list = Json::array();
                // Every entry is referenced, and so added to the resource table, in container
                // order.
                for (const MenuEntry& entry : container->items()) list.push_back(reference(call, entry));
                return list;
              }),
      command("get", RunsOn::loop,
              [](const Call& call) -> Result<Json> {
                auto container = SHELL_TRY(target_container(call));
                auto id = SHELL_TRY(arg<std::string>(call, "id"));
                // Looked up through the container's own get; no match yields null.
                auto found = container->get(id);
                return found ? reference(call, *found) : Json(nullptr);
              }),
      command("text", RunsOn::loop,
              [](const Call& call) -> Result<Json> {
                auto entry = SHELL_TRY(Labelled::of(call, k_no_text));
                return entry.label();
              }),
      command("set_text", RunsOn::loop,
              [](const Call& call) -> Result<Json> {
                auto entry = SHELL_TRY(Labelled::of(call, k_no_text));
                auto value = SHELL_TRY(arg_value(call, "text"));
                auto text = SHELL_TRY(text_value(call, "text", *value, k_text_rule));
                entry.set_label(std::move(text));
                return nullptr;
              }),
      command("is_enabled", RunsOn::loop,
              [](const Call& call) -> Result<Json> {
                auto entry = SHELL_TRY(Labelled::of(call, k_always_enabled));
                return entry.enabled();
              }),
      command("set_enabled", RunsOn::loop,
              [](const Call& call) -> Result<Json> {
                auto entry = SHELL_TRY(Labelled::of(call, k_always_enabled));
                auto enabled = SHELL_TRY(arg<bool>(call, "enabled"));
                entry.set_enabled(enabled);
                return nullptr;
              }),
      command("set_accelerator", RunsOn::loop,
              [](const Call& call) -> Result<Json> {
                auto item = target_item(call, {MenuItemKind::plain, MenuItemKind::check, MenuItemKind::icon},
                                        "only a MenuItem, Check or Icon has an accelerator");
                if (!item) return std::unexpected(item.error());
                auto value = SHELL_TRY(arg_value(call, "accelerator"));
                if (value->is_null()) {
                  (void)(*item)->set_accelerator(std::nullopt);
                  return nullptr;
                }
                auto text = SHELL_TRY(text_value(call, "accelerator", *value, k_accelerator_rule));
                // A parse failure from the item is reported under "accelerator".
                if (auto ok = (*item)->set_accelerator(text); !ok) {
                  return std::unexpected(bad(call, "accelerator", ok.error().message));
                }
                return nullptr;
              }),
      command("is_checked", RunsOn::loop,
              [](const Call& call) -> Result<Json> {
                auto item = SHELL_TRY(target_item(call, {MenuItemKind::check}, k_no_check_mark));
                return item->checked();
              }),
      command("set_checked", RunsOn::loop,
              [](const Call& call) -> Result<Json> {
                auto item = SHELL_TRY(target_item(call, {MenuItemKind::check}, k_no_check_mark));
                auto checked = SHELL_TRY(arg<bool>(call, "checked"));
                item->set_checked(checked);
                return nullptr;
              }),
      command("set_icon", RunsOn::loop,
              [](const Call& call) -> Result<Json> {
                auto item = SHELL_TRY(target_item(call, {MenuItemKind::icon}, "only an Icon item has an icon"));
                auto value = SHELL_TRY(arg_value(call, "icon"));
                if (value->is_null()) {
                  // A null icon removes the current one.
                  item->set_icon(std::nullopt);
                  return nullptr;
                }
                auto icon = SHELL_TRY(checked_icon(call, "icon", *value));
                item->set_icon(std::move(icon));
                return nullptr;
              }),
      command("popup", RunsOn::loop,
              [](const Call& call, App& app) -> Result<Json> {
                auto container = SHELL_TRY(target_container(call, "only a Menu or a Submenu pops up"));
                std::shared_ptr<const MenuContainer> menu = std::move(container);
                auto window = SHELL_TRY(optional_arg<std::string>(call, "window"));
                std::optional<LogicalPosition> at;
                auto at_value = SHELL_TRY(optional_arg<Json>(call, "at"));
                if (at_value) {
                  const Json& point = *at_value;
                  // A coordinate must be a JSON integer within ±1,000,000: 1.5, "3" and 2000000
                  // are all refused. Both x and y are required.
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
                  if (!x || !y)
                    return std::unexpected(
                        bad(call, "at", "a position is {x, y} with whole numbers of logical pixels"));
                  at = LogicalPosition{*x, *y};
                }
                // With no `window` argument, the menu pops up on the calling window.
                if (auto ok = popup_menu(app, window.value_or(call.window_label), std::move(menu), at); !ok) {
                  return std::unexpected(ok.error());
                }
                return nullptr;
              }),
      command("set_as_app_menu", RunsOn::loop,
              [](const Call& call, App& app) -> Result<Json> {
                auto bar = SHELL_TRY(menu_arg(call));
                // The bar that was the app menu before is referenced back to the page, or null if
                // there was none.
                auto previous = SHELL_TRY(set_menu(app, bar));
                return optional_menu_reference(call, previous);
              }),
      command("set_as_window_menu", RunsOn::loop,
              [](const Call& call, App& app) -> Result<Json> {
                auto bar = SHELL_TRY(menu_arg(call));
                auto window = SHELL_TRY(optional_arg<std::string>(call, "window"));
                // With no `window` argument, the calling window gets the menu.
                auto previous = SHELL_TRY(set_window_menu(app, window.value_or(call.window_label), bar));
                return optional_menu_reference(call, previous);
              }),
      command("create_default", RunsOn::loop,
              [](const Call& call) -> Result<Json> {
                // The result has the same [rid, id] shape as `new`.
                auto bar = default_menu_bar();
                ResourceId rid = call.resources->add(bar);
                return Json::array({rid, bar->id()});
              }),
      command("set_as_help_menu_for_nsapp", RunsOn::loop, submenu_only),
      command("set_as_windows_menu_for_nsapp", RunsOn::loop, submenu_only),
  };
}

Result<Json> new_entry(const Call& call) {
  auto kind_value = SHELL_TRY(arg_value(call, "kind"));
  auto kind = SHELL_TRY(parse_kind(call, "kind", *kind_value));
  auto options = SHELL_TRY(optional_arg<Json>(call, "options"));
  auto handler = SHELL_TRY(optional_arg_channel(call, "handler"));
  auto built = SHELL_TRY(build(call, kind, options.value_or(Json::object()), handler, 0));
  // Whichever menu, submenu or item was built is added to the table.
  ResourceId rid = std::visit([&](const auto& value) { return call.resources->add(value); }, built);
  // For example, [5, "item-3"] for the third generated item stored at rid 5.
  return Json::array({rid, std::visit([](const auto& value) { return value->id(); }, built)});
}

// Fills a submenu with predefined items that have generated ids and empty texts. The append
// results are not checked.
std::shared_ptr<Submenu> submenu(std::string label, std::initializer_list<PredefinedAction> actions) {
  auto menu = Submenu::create(std::move(label), true);
  for (PredefinedAction action : actions) (void)menu->append(MenuItem::create_predefined(new_item_id(), action, ""));
  return menu;
}

}  // namespace

// Five submenus. Help is left empty and carries k_help_submenu_id, which checked_id keeps pages
// from reusing.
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

// Registers every command from command_rows under the plugin's name.
MenuPlugin::MenuPlugin() : Plugin(std::string(k_plugin_name)) { add_commands(command_rows()); }

std::unique_ptr<Plugin> init() { return std::make_unique<MenuPlugin>(); }

}  // namespace shell::menus
