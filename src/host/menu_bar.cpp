/*
 * Takes the application's current menu bar, or a new empty one, and adds help, update, view,
 * navigation and developer items, registering each handler after its items are in place, then
 * installs the bar as the application's menu. A failed item creation or insertion returns its
 * error at once; handlers registered before that point stay registered and set_menu is never
 * reached.
 */
#include "src/host/menu_bar.h"

#include <optional>

#include "shell/core/app/app_menu.h"
#include "shell/core/base/fatal.h"
#include "src/host/menu_actions.h"

namespace pelsor {

namespace {

using shell::MenuEntry;
using shell::MenuItem;
using shell::Submenu;

// Every item is created enabled; the id given here is what the handlers compare against event ids.
shell::Result<std::shared_ptr<MenuItem>> item(std::string_view id, std::string label,
                                              std::optional<std::string_view> accelerator = std::nullopt) {
  return MenuItem::create(std::string(id), std::move(label), true, accelerator);
}

// An entry that is a plain item rather than a submenu yields null, which the callers treat as
// fatal.
std::shared_ptr<Submenu> as_submenu(const MenuEntry& entry) {
  auto* submenu = std::get_if<std::shared_ptr<Submenu>>(&entry);
  return submenu ? *submenu : nullptr;
}

}  // namespace

shell::Result<void> extend_menu_bar(shell::App& app) {
  std::shared_ptr<shell::MenuBar> bar = shell::menu(app);
  // With no menu yet the bar starts empty, so the new Help submenu comes first and also receives
  // Check for Updates at index 0.
  if (!bar) bar = shell::MenuBar::create();

  // Help: the shell's own Help submenu when the bar has one, else a new one at the end.
  std::shared_ptr<Submenu> help;
  if (auto existing = bar->get(shell::k_help_submenu_id)) {
    help = as_submenu(*existing);
    if (!help) shell::fatal("not a submenu");
  } else {
    help = Submenu::create("Help", true);
    if (auto ok = bar->append(help); !ok) return ok;
  }
  auto getting_started = item(k_id_getting_started, "Getting Started");
  if (!getting_started) return std::unexpected(getting_started.error());
  auto faq = item(k_id_faq, "Frequently Asked Questions");
  if (!faq) return std::unexpected(faq.error());
  if (auto ok = help->append(*getting_started); !ok) return ok;
  if (auto ok = help->append(*faq); !ok) return ok;
  // One handler covers both help items, since help_article_url decides by id.
  shell::on_menu_event(app, on_menu_help_link);

  // The update item heads whichever submenu comes first.
  auto entries = bar->items();
  if (entries.empty()) shell::fatal("the menu bar has no first submenu");
  auto first = as_submenu(entries.front());
  if (!first) shell::fatal("not a submenu");
  auto check = item(k_id_check_for_updates, "Check for Updates");
  if (!check) return std::unexpected(check.error());
  // Index 0 puts the item above anything the first submenu already holds.
  if (auto ok = first->insert(*check, 0); !ok) return ok;
  shell::on_menu_event(app, on_menu_check_for_updates);

  auto reload = item(k_id_reload, "Reload", "CmdOrControl+R");
  if (!reload) return std::unexpected(reload.error());
  auto view = Submenu::create("View", true);
  if (auto ok = view->append(*reload); !ok) return ok;
  if (auto ok = bar->append(view); !ok) return ok;
  shell::on_menu_event(app, on_menu_reload);

  auto navigation = Submenu::create("Navigation", true);
  auto back = item(k_id_go_back, "Back", "CmdOrControl+[");
  if (!back) return std::unexpected(back.error());
  if (auto ok = navigation->append(*back); !ok) return ok;
  auto forward = item(k_id_go_forward, "Forward", "CmdOrControl+]");
  if (!forward) return std::unexpected(forward.error());
  if (auto ok = navigation->append(*forward); !ok) return ok;
  if (auto ok = bar->append(navigation); !ok) return ok;
  shell::on_menu_event(app, on_menu_history);

  auto developer = Submenu::create("Developer", true);
  auto inspector = item(k_id_open_web_inspector, "Open Web Inspector", "F12");
  if (!inspector) return std::unexpected(inspector.error());
  if (auto ok = developer->append(*inspector); !ok) return ok;
  if (auto ok = bar->append(developer); !ok) return ok;
  shell::on_menu_event(app, on_menu_web_inspector);

  // Only a failure of set_menu matters; its value is dropped.
  auto previous = shell::set_menu(app, bar);
  if (!previous) return std::unexpected(previous.error());
  return {};
}

}  // namespace pelsor
