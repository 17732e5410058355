/*
 * Parses accelerator text such as "Ctrl+Shift+S" into modifier bits and one key, and holds the
 * menu model: items and containers of entries and submenus, each guarded by its own mutex. Each
 * setter and each change to a container's entries calls changed() after dropping its lock, which
 * runs every listener registered with on_menu_change whose subscription is still held. Listeners
 * are held weakly, so dropping the returned subscription stops them. Generated submenu ids and
 * menu numbers come from process-wide counters.
 */
#include "shell/core/ui/menu.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <utility>

#include "shell/core/base/ascii.h"

namespace shell {

namespace {

// Strips spaces only, so "Ctrl + S" still yields the parts "Ctrl" and "S".
std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The word is lower-cased first, so "CTRL" and "Ctrl" match alike; the CmdOrControl spellings map
// to control, while cmd, command, super and meta map to super.
std::optional<std::uint8_t> modifier_of(std::string_view word) {
  std::string w = ascii_lower(word);
  if (w == "cmdorcontrol" || w == "commandorcontrol" || w == "cmdorctrl" || w == "commandorctrl" || w == "ctrl" ||
      w == "control") {
    return Accelerator::control;
  }
  if (w == "cmd" || w == "command" || w == "super" || w == "meta") return Accelerator::super;
  if (w == "alt" || w == "option") return Accelerator::alt;
  if (w == "shift") return Accelerator::shift;
  return std::nullopt;
}

// Steps n enumerators past first, e.g. nth(Key::a, 2) is the enumerator two past Key::a.
Key nth(Key first, int n) { return static_cast<Key>(static_cast<int>(first) + n); }

std::optional<Key> key_of(std::string_view word) {
  // A single character is read before any name lookup: letters in either case ('S' or 's' give the
  // same key), digits, and punctuation as itself, so "-" is the minus key.
  if (word.size() == 1) {
    unsigned char c = static_cast<unsigned char>(word[0]);
    if (std::isalpha(c)) return nth(Key::a, std::tolower(c) - 'a');
    if (std::isdigit(c)) return nth(Key::digit_0, c - '0');
    switch (c) {
      case '[': return Key::bracket_left;
      case ']': return Key::bracket_right;
      case ';': return Key::semicolon;
      case '\'': return Key::apostrophe;
      case ',': return Key::comma;
      case '.': return Key::period;
      case '/': return Key::slash;
      case '\\': return Key::backslash;
      case '-': return Key::minus;
      case '=': return Key::equal;
      case '`': return Key::grave;
      case '+': return Key::plus;
      default: return std::nullopt;
    }
  }
  std::string w = ascii_lower(word);
  // E.g. "f12" passes both checks and stoi gives 12, so the key is the eleventh after Key::f1;
  // "f0" and "f05" are refused by the leading zero, "f25" parses but is out of range, and "f123"
  // is refused before stoi runs.
  if (w.size() >= 2 && w[0] == 'f' &&
      std::all_of(w.begin() + 1, w.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    // At most two digits: F1 to F24; longer digit runs are no key (and would overflow a number).
    if (w.size() > 3 || w[1] == '0') return std::nullopt;
    int n = std::stoi(w.substr(1));
    if (n >= 1 && n <= 24) return nth(Key::f1, n - 1);
    return std::nullopt;
  }
  // Compared against the lower-cased word, so "PageUp" matches "pageup"; several names share a
  // key, such as return and enter or up and arrowup.
  static constexpr std::pair<std::string_view, Key> k_named[] = {
      {"space", Key::space},
      {"tab", Key::tab},
      {"enter", Key::enter},
      {"return", Key::enter},
      {"escape", Key::escape},
      {"esc", Key::escape},
      {"backspace", Key::backspace},
      {"delete", Key::del},
      {"del", Key::del},
      {"insert", Key::insert},
      {"home", Key::home},
      {"end", Key::end},
      {"pageup", Key::page_up},
      {"pagedown", Key::page_down},
      {"up", Key::up},
      {"down", Key::down},
      {"left", Key::left},
      {"right", Key::right},
      {"arrowup", Key::up},
      {"arrowdown", Key::down},
      {"arrowleft", Key::left},
      {"arrowright", Key::right},
      {"plus", Key::plus},
      {"minus", Key::minus},
  };
  for (const auto& [name, key] : k_named) {
    if (w == name) return key;
  }
  return std::nullopt;
}

// fetch_add gives concurrent creators distinct numbers, starting at 1.
std::atomic<std::uint64_t> g_next_submenu{1};
std::atomic<std::uint64_t> g_next_menu{1};

struct ChangeListeners {
  std::mutex mutex;
  // Weak references: the shared_ptr returned by on_menu_change is the only owner, so a listener
  // whose subscription was dropped is skipped and pruned at the next change.
  std::vector<std::weak_ptr<const std::function<void()>>> listeners;
};

ChangeListeners& change_listeners() {
  static ChangeListeners* listeners = new ChangeListeners();  // never destroyed: used up to exit
  return *listeners;
}

// Collects live listeners and prunes expired ones under the lock, then calls them after releasing
// it, so a listener may change menus (which calls changed() again) or subscribe without waiting on
// this mutex.
void changed() {
  std::vector<std::shared_ptr<const std::function<void()>>> live;
  {
    ChangeListeners& all = change_listeners();
    std::lock_guard lock(all.mutex);
    std::erase_if(all.listeners, [&](const auto& weak) {
      auto listener = weak.lock();
      if (!listener) return true;
      live.push_back(std::move(listener));
      return false;
    });
  }
  for (const auto& listener : live) (*listener)();
}

struct PredefinedName {
  std::string_view name;
  PredefinedAction action;
  std::string_view label;
};

// The names predefined_action accepts and the labels predefined_label gives; separator is the only
// one with an empty label.
constexpr PredefinedName k_predefined[] = {
    {"separator", PredefinedAction::separator, ""},
    {"copy", PredefinedAction::copy, "Copy"},
    {"cut", PredefinedAction::cut, "Cut"},
    {"paste", PredefinedAction::paste, "Paste"},
    {"select_all", PredefinedAction::select_all, "Select All"},
    {"undo", PredefinedAction::undo, "Undo"},
    {"redo", PredefinedAction::redo, "Redo"},
    {"minimize", PredefinedAction::minimize, "Minimize"},
    {"maximize", PredefinedAction::maximize, "Maximize"},
    {"fullscreen", PredefinedAction::fullscreen, "Toggle Full Screen"},
    {"close_window", PredefinedAction::close_window, "Close Window"},
    {"quit", PredefinedAction::quit, "Quit"},
};

}  // namespace

// Splits at each '+', trims each part, and requires any modifiers before exactly one key, e.g.
// "Ctrl+Shift+S" gives control and shift with the S key; "S+Ctrl" and "A+B" fail, while a repeated
// modifier is simply set again.
Result<Accelerator> Accelerator::parse(std::string_view text) {
  auto invalid = [&](const std::string& why) {
    return fail("invalid accelerator `" + std::string(text) + "`: " + why);
  };
  // "Ctrl++" and "+" name the plus key itself.
  std::string_view body = text;
  // E.g. "Ctrl++" becomes "Ctrl+", which splits into "Ctrl" and an empty last part, and "+"
  // becomes the empty text, one empty part.
  bool plus_key = body == "+" || body.ends_with("++");
  if (plus_key) body.remove_suffix(1);
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t plus = body.find('+');
    parts.push_back(body.substr(0, plus));
    if (plus == std::string_view::npos) break;
    body.remove_prefix(plus + 1);
  }
  // The empty last part left by the step above is replaced by the key's own name; without plus_key
  // a trailing "+" as in "Ctrl+" stays empty and fails below.
  if (plus_key) parts.back() = "+";

  Accelerator accelerator;
  bool have_key = false;
  for (std::string_view raw : parts) {
    std::string_view part = trim(raw);
    if (part.empty()) return invalid("empty part");
    if (auto modifier = modifier_of(part)) {
      if (have_key) return invalid("modifier `" + std::string(part) + "` after the key");
      accelerator.modifiers |= *modifier;
      continue;
    }
    if (have_key) return invalid("more than one key");
    auto key = key_of(part);
    if (!key) return invalid("unknown key `" + std::string(part) + "`");
    accelerator.key = *key;
    have_key = true;
  }
  // Modifiers alone, as in "Ctrl+Shift", are refused.
  if (!have_key) return invalid("no key");
  return accelerator;
}

// Reads the id of whichever handle the entry holds; insert refuses entries whose handle is null.
const std::string& entry_id(const MenuEntry& entry) {
  return std::visit([](const auto& e) -> const std::string& { return e->id(); }, entry);
}

// Exact, case-sensitive lookup in k_predefined; unknown names give none.
std::optional<PredefinedAction> predefined_action(std::string_view name) {
  for (const auto& entry : k_predefined) {
    if (entry.name == name) return entry.action;
  }
  return std::nullopt;
}

std::string_view predefined_label(PredefinedAction action) {
  for (const auto& entry : k_predefined) {
    if (entry.action == action) return entry.label;
  }
  return "";
}

// The returned shared_ptr is the only strong owner; the list keeps a weak copy.
MenuChangeSubscription on_menu_change(std::function<void()> listener) {
  auto subscription = std::make_shared<const std::function<void()>>(std::move(listener));
  ChangeListeners& all = change_listeners();
  std::lock_guard lock(all.mutex);
  all.listeners.push_back(subscription);
  return subscription;
}

namespace {

// Absent text means no accelerator and is no error; present text must parse.
Result<std::optional<Accelerator>> parse_optional(std::optional<std::string_view> accelerator) {
  if (!accelerator) return std::optional<Accelerator>();
  auto result = Accelerator::parse(*accelerator);
  if (!result) return std::unexpected(result.error());
  return std::optional<Accelerator>(*result);
}

}  // namespace

// The accelerator is parsed before construction, so bad text creates no item.
Result<std::shared_ptr<MenuItem>> MenuItem::create(std::string id, std::string label, bool enabled,
                                                   std::optional<std::string_view> accelerator) {
  auto parsed = parse_optional(accelerator);
  if (!parsed) return std::unexpected(parsed.error());
  return std::shared_ptr<MenuItem>(
      new MenuItem(std::move(id), MenuItemKind::plain, std::move(label), enabled, *parsed));
}

Result<std::shared_ptr<MenuItem>> MenuItem::create_check(std::string id, std::string label, bool enabled, bool checked,
                                                         std::optional<std::string_view> accelerator) {
  auto parsed = parse_optional(accelerator);
  if (!parsed) return std::unexpected(parsed.error());
  auto item =
      std::shared_ptr<MenuItem>(new MenuItem(std::move(id), MenuItemKind::check, std::move(label), enabled, *parsed));
  item->checked_ = checked;
  return item;
}

Result<std::shared_ptr<MenuItem>> MenuItem::create_icon(std::string id, std::string label, bool enabled,
                                                        std::optional<std::string> icon,
                                                        std::optional<std::string_view> accelerator) {
  auto parsed = parse_optional(accelerator);
  if (!parsed) return std::unexpected(parsed.error());
  auto item =
      std::shared_ptr<MenuItem>(new MenuItem(std::move(id), MenuItemKind::icon, std::move(label), enabled, *parsed));
  item->icon_ = std::move(icon);
  return item;
}

// An empty label takes the action's default, e.g. copy gives "Copy"; a separator starts disabled,
// every other action enabled, and none gets an accelerator.
std::shared_ptr<MenuItem> MenuItem::create_predefined(std::string id, PredefinedAction action, std::string label) {
  if (label.empty()) label = std::string(predefined_label(action));
  auto item = std::shared_ptr<MenuItem>(new MenuItem(std::move(id), MenuItemKind::predefined, std::move(label),
                                                     action != PredefinedAction::separator, std::nullopt));
  item->action_ = action;
  return item;
}

std::string MenuItem::label() const {
  std::lock_guard lock(mutex_);
  return label_;
}

bool MenuItem::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

std::optional<Accelerator> MenuItem::accelerator() const {
  std::lock_guard lock(mutex_);
  return accelerator_;
}

bool MenuItem::checked() const {
  std::lock_guard lock(mutex_);
  return checked_;
}

std::optional<std::string> MenuItem::icon() const {
  std::lock_guard lock(mutex_);
  return icon_;
}

// Each setter drops the item's lock before changed(), so listeners run without it held.
void MenuItem::set_label(std::string label) {
  {
    std::lock_guard lock(mutex_);
    label_ = std::move(label);
  }
  changed();
}

void MenuItem::set_enabled(bool enabled) {
  {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
  }
  changed();
}

// On a parse error the old accelerator stays and no change is announced.
Result<void> MenuItem::set_accelerator(std::optional<std::string_view> accelerator) {
  auto parsed = parse_optional(accelerator);
  if (!parsed) return std::unexpected(parsed.error());
  {
    std::lock_guard lock(mutex_);
    accelerator_ = *parsed;
  }
  changed();
  return {};
}

void MenuItem::set_checked(bool checked) {
  {
    std::lock_guard lock(mutex_);
    checked_ = checked;
  }
  changed();
}

void MenuItem::set_icon(std::optional<std::string> icon) {
  {
    std::lock_guard lock(mutex_);
    icon_ = std::move(icon);
  }
  changed();
}

// Only replaces the handler, with no change notice; an empty function clears it.
void MenuItem::set_on_activate(std::function<void()> action) {
  std::lock_guard lock(mutex_);
  on_activate_ = action ? std::make_shared<const std::function<void()>>(std::move(action)) : nullptr;
}

// Copies the handler pointer under the lock and calls it outside, so it may call set_on_activate
// while running; the copy keeps the old function alive until it returns.
void MenuItem::activated() const {
  std::shared_ptr<const std::function<void()>> action;
  {
    std::lock_guard lock(mutex_);
    action = on_activate_;
  }
  if (action) (*action)();
}

// Walks submenus depth first over copies taken by items(), so each level holds its own lock only
// while copying.
bool MenuContainer::contains(const MenuContainer* container) const {
  if (container == this) return true;
  for (const MenuEntry& entry : items()) {
    if (const auto* sub = std::get_if<std::shared_ptr<Submenu>>(&entry)) {
      if ((*sub)->contains(container)) return true;
    }
  }
  return false;
}

Result<void> MenuContainer::append(MenuEntry entry) {
  std::size_t end;
  {
    std::lock_guard lock(mutex_);
    end = entries_.size();
  }
  // Size and insertion are taken under separate locks; insert checks the position again against
  // the entries it then finds.
  return insert(std::move(entry), end);
}

Result<void> MenuContainer::insert(MenuEntry entry, std::size_t position) {
  // Refuses cycles: with B already inside A, B.insert(A) fails because A's subtree holds B.
  if (const auto* sub = std::get_if<std::shared_ptr<Submenu>>(&entry)) {
    if (!*sub) return fail("cannot add an empty submenu handle");
    if ((*sub)->contains(this)) return fail("a submenu cannot contain itself");
  } else if (!std::get<std::shared_ptr<MenuItem>>(entry)) {
    return fail("cannot add an empty menu item handle");
  }
  std::unique_lock lock(mutex_);
  // A position equal to the size appends.
  if (position > entries_.size()) {
    return fail("cannot insert a menu entry at position " + std::to_string(position) + " of a menu with " +
                std::to_string(entries_.size()) + " entries");
  }
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(position), std::move(entry));
  lock.unlock();
  changed();
  return {};
}

Result<void> MenuContainer::remove(const MenuEntry& entry) {
  {
    std::lock_guard lock(mutex_);
    // Entries are the same when they hold the same kind and the same object.
    auto it = std::find(entries_.begin(), entries_.end(), entry);
    if (it == entries_.end()) return fail("the menu has no such entry");
    entries_.erase(it);
  }
  changed();
  return {};
}

// A position past the end gives none rather than an error, and nothing is announced.
std::optional<MenuEntry> MenuContainer::remove_at(std::size_t position) {
  std::optional<MenuEntry> removed;
  {
    std::lock_guard lock(mutex_);
    if (position >= entries_.size()) return std::nullopt;
    removed = std::move(entries_[position]);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
  }
  changed();
  return removed;
}

std::vector<MenuEntry> MenuContainer::items() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

// Searches this level only, not inside submenus; with duplicate ids the first wins.
std::optional<MenuEntry> MenuContainer::get(std::string_view id) const {
  std::lock_guard lock(mutex_);
  for (const MenuEntry& entry : entries_) {
    if (entry_id(entry) == id) return entry;
  }
  return std::nullopt;
}

std::shared_ptr<Submenu> Submenu::create(std::string label, bool enabled) {
  // Generated ids run "submenu-1", "submenu-2" and so on; create_with_id takes any id as given.
  return create_with_id("submenu-" + std::to_string(g_next_submenu.fetch_add(1)), std::move(label), enabled);
}

std::shared_ptr<Submenu> Submenu::create_with_id(std::string id, std::string label, bool enabled) {
  return std::shared_ptr<Submenu>(new Submenu(std::move(id), std::move(label), enabled));
}

std::string Submenu::label() const {
  std::lock_guard lock(mutex_);
  return label_;
}

bool Submenu::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void Submenu::set_label(std::string label) {
  {
    std::lock_guard lock(mutex_);
    label_ = std::move(label);
  }
  changed();
}

void Submenu::set_enabled(bool enabled) {
  {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
  }
  changed();
}

// Each call takes the next number across all bars; the first gives "1".
std::string MenuBar::next_menu_number() { return std::to_string(g_next_menu.fetch_add(1)); }

void MenuEventHandlers::add(MenuEventHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::make_shared<const MenuEventHandler>(std::move(handler)));
}

// Snapshots the handlers under the lock and runs them outside it in the order they were added, so
// a handler may add another, which first runs on a later event.
void MenuEventHandlers::deliver(App& app, const MenuEvent& event) const {
  std::vector<std::shared_ptr<const MenuEventHandler>> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = handlers_;
  }
  for (const auto& handler : handlers) {
    // A copy: a handler may drop what `event` refers to before the next one runs.
    MenuEvent copy = event;  // NOLINT(performance-unnecessary-copy-initialization)
    (*handler)(app, copy);
  }
}

}  // namespace shell
