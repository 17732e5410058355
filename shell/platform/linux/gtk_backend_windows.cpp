// The backend's webview windows: making them, the monitors they go on, and what their changes
// tell the host.

#include <utility>

#include "shell/core/bridge/page_script.h"
#include "shell/platform/linux/gtk_backend.h"
#include "shell/platform/linux/gtk_webview_window.h"

namespace shell::linux_gtk {

Result<std::shared_ptr<WebviewWindow>> GtkBackend::create_webview_window(const WebviewWindowOptions& options) {
  if (windows_.contains(options.label)) return fail("a window with label `" + options.label + "` already exists");
  // Every shell web view shares one content manager, which holds no script: the module in the web
  // process installs the bridge and the plug-ins' scripts, only in frames whose origin the program
  // admits (on_initialize_web_process, web_process/bridge_installer.cpp).
  if (!content_) content_ = adopt(webkit_user_content_manager_new());
  auto window = std::make_shared<GtkWebviewWindow>(*this, options, web_context_.get(), content_.get());
  if (menu_bar_) window->show_menu_bar(menu_bar_, menu_sink_);
  windows_.emplace(options.label, window);
  if (host_) host_->window_event(WindowEvent{WindowEvent::Kind::created, options.label, window.get()});
  window->show_first();
  return std::shared_ptr<WebviewWindow>(window);
}

std::vector<LogicalRect> GtkBackend::monitor_areas() const {
  std::vector<LogicalRect> areas;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return areas;
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle rect{};
    gdk_monitor_get_workarea(monitor, &rect);
    areas.push_back({rect.x, rect.y, rect.width, rect.height});
  }
  return areas;
}

void GtkBackend::window_changed(const WindowEvent& event) {
  if (host_) host_->window_event(event);
}

void GtkBackend::page_changed(const std::string& label) {
  drop_staged_bodies(label);
  if (host_) host_->page_changed(label);
}

void GtkBackend::web_process_ended(const std::string& label) { page_changed(label); }

std::shared_ptr<GtkWebviewWindow> GtkBackend::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void GtkBackend::window_gone(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // Kept alive until the host has heard of it.
  std::shared_ptr<GtkWebviewWindow> gone = std::move(it->second);
  windows_.erase(it);
  window_menus_.erase(label);
  drop_staged_bodies(label);
  if (host_) host_->window_destroyed(label);
}

void GtkBackend::cleanup() {
  // The process is about to end. Off the loop thread (a plug-in ending the process from a worker)
  // GTK must not be touched, and the windows simply go with the process.
  if (!on_loop_thread()) return;
  auto windows = std::exchange(windows_, {});
  for (const auto& [label, window] : windows) window->close();
}

}  // namespace shell::linux_gtk
