// The backend's menus: the application's menu bar, windows' own bars, context menus and tray
// menus, each kept in step with its model.

#include <algorithm>
#include <utility>

#include "shell/platform/linux/gtk_backend.h"
#include "shell/platform/linux/gtk_menu.h"
#include "shell/platform/linux/gtk_tray.h"
#include "shell/platform/linux/gtk_webview_window.h"

namespace shell::linux_gtk {

// Starts following menu models once, on the first menu of any kind; later calls find menu_watch_
// set and do nothing. The change callback holds the MenuWatch by shared pointer and reads its
// backend under the mutex, so while that backend is null a change does nothing.
void GtkBackend::watch_menus() {
  if (!menu_watch_) {
    // Shown menus follow their model from the first menu on.
    menu_watch_ = std::make_shared<MenuWatch>();
    menu_watch_->backend = this;
    menu_changes_ = on_menu_change([watch = menu_watch_] {
      std::unique_lock lock(watch->mutex);
      GtkBackend* backend = watch->backend;
      if (!backend) return;
      // On the loop thread the refresh runs at once, with the mutex released first so that the
      // refresh does not run while holding it.
      if (backend->on_loop_thread()) {
        lock.unlock();
        backend->refresh_menus();
        return;
      }
      // From other threads only one refresh is queued at a time: while posted is set, further
      // changes add nothing, since the queued refresh reads every model when it runs.
      if (watch->posted) return;
      watch->posted = backend->post([watch] {
        std::unique_lock lock(watch->mutex);
        // Cleared before the refresh, so a change that comes during the refresh queues another.
        watch->posted = false;
        GtkBackend* backend = watch->backend;
        lock.unlock();
        if (backend) backend->refresh_menus();
      });
    });
  }
}

// Sets the application's bar and one shared event callback for it, shown on each window that has
// no bar of its own (labels in window_menus_); windows made later get it when they are created.
void GtkBackend::set_menu_bar(std::shared_ptr<const MenuBar> bar, std::function<void(const MenuEvent&)> on_event) {
  watch_menus();
  menu_bar_ = std::move(bar);
  menu_sink_ = std::make_shared<std::function<void(const MenuEvent&)>>(std::move(on_event));
  for (const auto& [label, window] : windows_) {
    if (!window_menus_.contains(label)) window->show_menu_bar(menu_bar_, menu_sink_);
  }
}

Result<void> GtkBackend::set_window_menu(std::string_view label, std::shared_ptr<const MenuBar> bar,
                                         std::function<void(const MenuEvent&)> on_event) {
  auto window = this->window(label);
  if (!window) return fail("there is no window with the label `" + std::string(label) + "`");
  watch_menus();
  // A null bar takes the window back to the application's bar and callback.
  if (!bar) {
    if (auto it = window_menus_.find(label); it != window_menus_.end()) window_menus_.erase(it);
    window->show_menu_bar(menu_bar_, menu_sink_);
    return {};
  }
  auto sink = std::make_shared<std::function<void(const MenuEvent&)>>(std::move(on_event));
  // Marks the window as having its own bar, so set_menu_bar leaves it alone.
  window_menus_.emplace(label);
  window->show_menu_bar(std::move(bar), sink);
  return {};
}

Result<void> GtkBackend::popup_menu(std::string_view label, std::shared_ptr<const MenuContainer> menu,
                                    std::optional<LogicalPosition> at, std::function<void(const MenuEvent&)> on_event) {
  auto window = this->window(label);
  if (!window || !window->gtk_window()) return fail("there is no window with the label `" + std::string(label) + "`");
  watch_menus();
  auto sink = std::make_shared<std::function<void(const MenuEvent&)>>(std::move(on_event));
  // build_menu reads the model here, before it is moved into popups_, where refresh_menus resyncs
  // it and on_popup_done finds the widget.
  GtkWidget* widget = build_menu(*menu, nullptr, sink);
  gtk_menu_attach_to_widget(GTK_MENU(widget), GTK_WIDGET(window->gtk_window()), nullptr);
  g_signal_connect(widget, "deactivate", G_CALLBACK(on_popup_done), this);
  popups_.push_back(Popup{widget, std::move(menu), sink});
  // The position is the page's: from the web view's corner, below the window's menu bar.
  GtkWidget* toplevel = GTK_WIDGET(window->gtk_window());
  GdkWindow* area = gtk_widget_get_window(toplevel);
  int x = 0, y = 0;
  // The point is translated from web-view to toplevel coordinates: with a 30-pixel bar above the
  // web view, (10, 20) becomes (10, 50). Without a point, a GdkWindow or a successful translation,
  // the menu opens at the pointer.
  if (at && area && gtk_widget_translate_coordinates(GTK_WIDGET(window->web_view()), toplevel, at->x, at->y, &x, &y)) {
    GdkRectangle rect{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(widget), area, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  } else {
    gtk_menu_popup_at_pointer(GTK_MENU(widget), nullptr);
  }
  return {};
}

void GtkBackend::on_popup_done(GtkMenuShell* menu, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  // The chosen item is activated after the menu closes: the menu goes once that has run.
  self->post([self, menu] {
    auto it = std::find_if(self->popups_.begin(), self->popups_.end(),
                           [&](const Popup& popup) { return popup.menu == GTK_WIDGET(menu); });
    if (it == self->popups_.end()) return;
    self->popups_.erase(it);
    gtk_widget_destroy(GTK_WIDGET(menu));
  });
}

std::vector<GtkWidget*> GtkBackend::open_popups() const {
  std::vector<GtkWidget*> menus;
  menus.reserve(popups_.size());
  for (const Popup& popup : popups_) menus.push_back(popup.menu);
  return menus;
}

// Each shown menu is brought in line with its model: windows' bars, then open popups through
// sync_menu with their own callbacks, then tray menus.
void GtkBackend::refresh_menus() {
  for (const auto& [label, window] : windows_) window->refresh_menu_bar();
  for (const Popup& popup : popups_) sync_menu(GTK_MENU_SHELL(popup.menu), *popup.model, nullptr, popup.sink);
  for (GtkTray* tray : trays_) tray->refresh_menu();
}

Result<std::unique_ptr<PlatformTray>> GtkBackend::create_tray(const TrayOptions& options,
                                                              std::function<void(const MenuEvent&)> on_event) {
  watch_menus();
  auto sink = std::make_shared<std::function<void(const MenuEvent&)>>(std::move(on_event));
  return std::make_unique<GtkTray>(*this, options, std::move(sink));
}
}  // namespace shell::linux_gtk
