#include "shell/platform/linux/gtk_webview_window.h"

#include <cmath>

#include "shell/platform/linux/gtk_backend.h"
#include "shell/platform/linux/gtk_menu.h"

namespace shell::linux_gtk {

namespace {

// A window the program allowed a page to open: it lives on its own and closes when its page
// asks to or the user closes it. The program keeps no reference to it.
void show_popup(WebKitWebView* view, gpointer) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitWindowProperties* properties = webkit_web_view_get_window_properties(view);
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(properties, &geometry);
  gtk_window_set_default_size(GTK_WINDOW(window), geometry.width > 0 ? geometry.width : 800,
                              geometry.height > 0 ? geometry.height : 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  gtk_widget_show_all(window);
}

}  // namespace

GtkWebviewWindow::GtkWebviewWindow(GtkBackend& backend, const WebviewWindowOptions& options,
                                   WebKitWebContext* context, WebKitUserContentManager* content)
    : backend_(&backend), label_(options.label), on_new_window_(options.on_new_window) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (options.title) gtk_window_set_title(GTK_WINDOW(window_), options.title->c_str());
  if (options.inner_size) {
    gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(std::lround(options.inner_size->width)),
                                static_cast<int>(std::lround(options.inner_size->height)));
  }
  accel_group_ = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window_), accel_group_);

  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), box_);

  WebKitSettings* settings = webkit_settings_new();
  // The inspector is reachable from the program's own menu, so it is on in every build.
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  if (options.user_agent) webkit_settings_set_user_agent(settings, options.user_agent->c_str());
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content, "settings", settings, nullptr));
  g_object_unref(settings);
  gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);

  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  webkit_web_view_load_uri(view_, options.url.text.c_str());
  gtk_widget_show_all(window_);
}

GtkWebviewWindow::~GtkWebviewWindow() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  if (accel_group_) g_object_unref(accel_group_);
}

void GtkWebviewWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWebviewWindow*>(data);
  self->window_ = nullptr;
  self->box_ = nullptr;
  self->menu_bar_ = nullptr;
  self->view_ = nullptr;
  // The backend may drop the last reference to this object: nothing of it is used afterwards.
  std::string label = self->label_;
  self->backend_->window_gone(label);
}

GtkWidget* GtkWebviewWindow::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<GtkWebviewWindow*>(data);
  if (!self->on_new_window_) return nullptr;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // An address that does not parse (an empty or blank one) cannot be judged and opens nothing.
  auto url = Url::parse(uri ? uri : "");
  if (!url) return nullptr;
  if (self->on_new_window_(*url, WindowFeatures{}) != NewWindowResponse::allow) return nullptr;
  GtkWidget* popup = webkit_web_view_new_with_related_view(view);
  g_signal_connect(popup, "ready-to-show", G_CALLBACK(show_popup), nullptr);
  return popup;
}

Result<void> GtkWebviewWindow::alive() const {
  if (!window_) return fail("the window `" + label_ + "` has been closed");
  return {};
}

Result<void> GtkWebviewWindow::set_focus() {
  if (auto ok = alive(); !ok) return ok;
  if (!gtk_widget_get_visible(window_)) return {};
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED)) return {};
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

Result<void> GtkWebviewWindow::reload() {
  if (auto ok = alive(); !ok) return ok;
  webkit_web_view_reload(view_);
  return {};
}

Result<void> GtkWebviewWindow::eval(std::string_view script) {
  if (auto ok = alive(); !ok) return ok;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

void GtkWebviewWindow::open_devtools() {
  if (view_) webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
}

void GtkWebviewWindow::close_devtools() {
  if (view_) webkit_web_inspector_close(webkit_web_view_get_inspector(view_));
}

bool GtkWebviewWindow::is_devtools_open() const {
  return view_ && webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(view_)) != nullptr;
}

void GtkWebviewWindow::show_menu_bar(const MenuBar* bar, const MenuSink& sink) {
  if (!window_) return;
  if (menu_bar_) {
    gtk_widget_destroy(menu_bar_);
    menu_bar_ = nullptr;
  }
  // A fresh group, so that the accelerators of the menu bar being replaced go with it.
  gtk_window_remove_accel_group(GTK_WINDOW(window_), accel_group_);
  g_object_unref(accel_group_);
  accel_group_ = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window_), accel_group_);
  if (!bar) return;
  menu_bar_ = build_menu_bar(*bar, accel_group_, sink);
  gtk_box_pack_start(GTK_BOX(box_), menu_bar_, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(box_), menu_bar_, 0);
  gtk_widget_show(menu_bar_);
}

void GtkWebviewWindow::close() {
  if (window_) gtk_widget_destroy(window_);
}

}  // namespace shell::linux_gtk
