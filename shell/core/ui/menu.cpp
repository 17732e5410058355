#include "shell/core/ui/menu.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <utility>

#include "shell/core/base/ascii.h"

namespace shell {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::optional<std::uint8_t> modifier_of(std::string_view word) {
  std::string w = ascii_lower(word);
  if (w == "cmdorcontrol" || w == "commandorcontrol" || w == "cmdorctrl" || w == "commandorctrl" ||
      w == "ctrl" || w == "control") {
    return Accelerator::control;
  }
  if (w == "cmd" || w == "command" || w == "super" || w == "meta") return Accelerator::super;
  if (w == "alt" || w == "option") return Accelerator::alt;
  if (w == "shift") return Accelerator::shift;
  return std::nullopt;
}

std::optional<std::string> keysym_of(std::string_view word) {
  if (word.size() == 1) {
    unsigned char c = static_cast<unsigned char>(word[0]);
    if (std::isalpha(c)) return std::string(1, static_cast<char>(std::tolower(c)));
    if (std::isdigit(c)) return std::string(1, static_cast<char>(c));
    switch (c) {
      case '[': return "bracketleft";
      case ']': return "bracketright";
      case ';': return "semicolon";
      case '\'': return "apostrophe";
      case ',': return "comma";
      case '.': return "period";
      case '/': return "slash";
      case '\\': return "backslash";
      case '-': return "minus";
      case '=': return "equal";
      case '`': return "grave";
      case '+': return "plus";
      default: return std::nullopt;
    }
  }
  std::string w = ascii_lower(word);
  if (w.size() >= 2 && w[0] == 'f' && std::all_of(w.begin() + 1, w.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    // At most two digits: F1 to F24; longer digit runs are no key (and would overflow a number).
    if (w.size() > 3 || w[1] == '0') return std::nullopt;
    int n = std::stoi(w.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    return std::nullopt;
  }
  static const std::pair<std::string_view, std::string_view> k_named[] = {
      {"space", "space"},       {"tab", "Tab"},           {"enter", "Return"},     {"return", "Return"},
      {"escape", "Escape"},     {"esc", "Escape"},        {"backspace", "BackSpace"},
      {"delete", "Delete"},     {"del", "Delete"},        {"insert", "Insert"},    {"home", "Home"},
      {"end", "End"},           {"pageup", "Page_Up"},    {"pagedown", "Page_Down"},
      {"up", "Up"},             {"down", "Down"},         {"left", "Left"},        {"right", "Right"},
      {"arrowup", "Up"},        {"arrowdown", "Down"},    {"arrowleft", "Left"},   {"arrowright", "Right"},
      {"plus", "plus"},         {"minus", "minus"},
  };
  for (const auto& [name, keysym] : k_named) {
    if (w == name) return std::string(keysym);
  }
  return std::nullopt;
}

std::atomic<std::uint64_t> g_next_submenu{1};

}  // namespace

Result<Accelerator> Accelerator::parse(std::string_view text) {
  auto invalid = [&](std::string why) { return fail("invalid accelerator `" + std::string(text) + "`: " + why); };
  // "Ctrl++" and "+" name the plus key itself.
  std::string_view body = text;
  bool plus_key = body == "+" || body.ends_with("++");
  if (plus_key) body.remove_suffix(1);
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t plus = body.find('+');
    parts.push_back(body.substr(0, plus));
    if (plus == std::string_view::npos) break;
    body.remove_prefix(plus + 1);
  }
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
    auto key = keysym_of(part);
    if (!key) return invalid("unknown key `" + std::string(part) + "`");
    accelerator.key = std::move(*key);
    have_key = true;
  }
  if (!have_key) return invalid("no key");
  return accelerator;
}

const std::string& entry_id(const MenuEntry& entry) {
  return std::visit([](const auto& e) -> const std::string& { return e->id(); }, entry);
}

Result<std::shared_ptr<MenuItem>> MenuItem::create(std::string id, std::string label, bool enabled,
                                                   std::optional<std::string_view> accelerator) {
  std::optional<Accelerator> parsed;
  if (accelerator) {
    auto result = Accelerator::parse(*accelerator);
    if (!result) return std::unexpected(result.error());
    parsed = std::move(*result);
  }
  return std::shared_ptr<MenuItem>(new MenuItem(std::move(id), std::move(label), enabled, std::move(parsed)));
}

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
  return insert(std::move(entry), end);
}

Result<void> MenuContainer::insert(MenuEntry entry, std::size_t position) {
  if (const auto* sub = std::get_if<std::shared_ptr<Submenu>>(&entry)) {
    if (!*sub) return fail("cannot add an empty submenu handle");
    if ((*sub)->contains(this)) return fail("a submenu cannot contain itself");
  } else if (!std::get<std::shared_ptr<MenuItem>>(entry)) {
    return fail("cannot add an empty menu item handle");
  }
  std::lock_guard lock(mutex_);
  if (position > entries_.size()) {
    return fail("cannot insert a menu entry at position " + std::to_string(position) + " of a menu with " +
                std::to_string(entries_.size()) + " entries");
  }
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(position), std::move(entry));
  return {};
}

std::vector<MenuEntry> MenuContainer::items() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::optional<MenuEntry> MenuContainer::get(std::string_view id) const {
  std::lock_guard lock(mutex_);
  for (const MenuEntry& entry : entries_) {
    if (entry_id(entry) == id) return entry;
  }
  return std::nullopt;
}

std::shared_ptr<Submenu> Submenu::create(std::string label, bool enabled) {
  return create_with_id("submenu-" + std::to_string(g_next_submenu.fetch_add(1)), std::move(label), enabled);
}

std::shared_ptr<Submenu> Submenu::create_with_id(std::string id, std::string label, bool enabled) {
  return std::shared_ptr<Submenu>(new Submenu(std::move(id), std::move(label), enabled));
}

void MenuEventHandlers::add(MenuEventHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::make_shared<const MenuEventHandler>(std::move(handler)));
}

void MenuEventHandlers::deliver(App& app, const MenuEvent& event) const {
  std::vector<std::shared_ptr<const MenuEventHandler>> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = handlers_;
  }
  for (const auto& handler : handlers) {
    MenuEvent copy = event;
    (*handler)(app, copy);
  }
}

}  // namespace shell
