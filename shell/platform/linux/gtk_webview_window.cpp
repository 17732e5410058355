#include "shell/platform/linux/gtk_webview_window.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "shell/core/bridge/transport.h"
#include "shell/core/runtime/file.h"
#include "shell/core/runtime/memory_file.h"
#include "shell/platform/linux/gtk_backend.h"
#include "shell/platform/linux/gtk_menu.h"
#include "shell/platform/linux/gtk_window_facts.h"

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

GtkWebviewWindow::GtkWebviewWindow(GtkBackend& backend, const WebviewWindowOptions& options, WebKitWebContext* context,
                                   WebKitUserContentManager* content)
    : backend_(&backend), label_(options.label), on_new_window_(options.on_new_window) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (options.title) gtk_window_set_title(GTK_WINDOW(window_), options.title->c_str());
  if (options.inner_size) {
    gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(std::lround(options.inner_size->width)),
                                static_cast<int>(std::lround(options.inner_size->height)));
  }
  accel_group_ = adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(GTK_WINDOW(window_), accel_group_.get());

  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), box_);

  auto settings = adopt(webkit_settings_new());
  // The inspector is reachable from the program's own menu, so it is on in every build.
  webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
  if (options.user_agent) webkit_settings_set_user_agent(settings.get(), options.user_agent->c_str());
  // A page the user goes back to is loaded anew. Restored from the engine's page cache it would come
  // back with its old script state, whose channels and listeners were given up when it was left,
  // so that it would hear nothing, silently.
  webkit_settings_set_enable_page_cache(settings.get(), FALSE);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "settings", settings.get(), nullptr));
  gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);

  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);

  webkit_web_view_load_uri(view_, options.url.text.c_str());
  gtk_widget_show_all(box_);
}

void GtkWebviewWindow::show_first() {
  if (!window_ || shown_) return;
  shown_ = true;
  if (!stay_hidden_) gtk_widget_show(window_);
}

GtkWebviewWindow::~GtkWebviewWindow() {
  if (ended_message_) g_signal_handlers_disconnect_by_data(std::exchange(ended_message_, nullptr), this);
  if (window_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
}

void GtkWebviewWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWebviewWindow*>(data);
  if (self->ended_message_) {
    g_signal_handlers_disconnect_by_data(std::exchange(self->ended_message_, nullptr), self);
  }
  self->window_ = nullptr;
  self->box_ = nullptr;
  self->menu_bar_ = nullptr;
  self->view_ = nullptr;
  // The backend may drop the last reference to this object: nothing of it is used afterwards.
  std::string label = self->label_;
  self->backend_->window_gone(label);
}

gboolean GtkWebviewWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<GtkWebviewWindow*>(data);
  // The window's own getters, not the event's fields: they give the frame's position and the
  // content's size, the same measures that the setters take.
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(self->window_), &x, &y);
  gtk_window_get_size(GTK_WINDOW(self->window_), &width, &height);
  LogicalPosition position{x, y};
  LogicalSize size{static_cast<double>(width), static_cast<double>(height - self->menu_bar_height())};
  bool moved = self->last_position_ != position;
  bool resized = self->last_size_ != size;
  self->last_position_ = position;
  self->last_size_ = size;
  if (moved) self->report(WindowEvent::Kind::moved);
  if (resized && self->window_) self->report(WindowEvent::Kind::resized);
  return FALSE;
}

gboolean GtkWebviewWindow::on_window_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
  static_cast<GtkWebviewWindow*>(data)->report(WindowEvent::Kind::state_changed);
  return FALSE;
}

gboolean GtkWebviewWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkWebviewWindow*>(data)->report(WindowEvent::Kind::close_requested);
  return FALSE;
}

void GtkWebviewWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Committed: the new document replaces the old one, which hears nothing more.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* self = static_cast<GtkWebviewWindow*>(data);
  const char* uri = webkit_web_view_get_uri(self->view_);
  self->page_origin_ = origin_of_page(uri ? uri : "");
  self->backend_->page_changed(self->label_);
}

// The engine's process for the page ended (it crashed, or the system ended it for its memory):
// the page is blank and its bridge gone. What it held goes as with a navigation, the user is told,
// and the page is loaded again, unless it ended again right after the last time (a page that
// makes its process end would do so for ever).
void GtkWebviewWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                                 gpointer data) {
  auto* self = static_cast<GtkWebviewWindow*>(data);
  self->page_origin_.reset();
  self->backend_->web_process_ended(self->label_);
  if (!self->window_) return;
  const gint64 now = g_get_monotonic_time();
  const bool again = self->page_ended_at_ != 0 && now - self->page_ended_at_ < 10 * G_USEC_PER_SEC;
  self->page_ended_at_ = now;
  if (!again) webkit_web_view_reload(self->view_);
  if (self->ended_message_) return;
  const char* cause = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it used too much memory" : "it stopped";
  std::string text =
      std::string("The page was closed because ") + cause + ". " +
      (again ? "It stopped again right after it was reloaded, so it was left blank: reload it to try again."
             : "It has been reloaded.");
  self->ended_message_ = gtk_message_dialog_new(GTK_WINDOW(self->window_), GTK_DIALOG_DESTROY_WITH_PARENT,
                                                GTK_MESSAGE_WARNING, GTK_BUTTONS_CLOSE, "%s", text.c_str());
  g_signal_connect(self->ended_message_, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  g_signal_connect(self->ended_message_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<GtkWebviewWindow*>(data)->ended_message_ = nullptr;
                   }),
                   self);
  gtk_widget_show(self->ended_message_);
}

// The module in the page's web process sends a large command body ahead of its request.
gboolean GtkWebviewWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* self = static_cast<GtkWebviewWindow*>(data);
  if (g_strcmp0(webkit_user_message_get_name(message), "pelsor-body") != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* files = webkit_user_message_get_fd_list(message);
  bool staged = false;
  if (parameters != nullptr && files != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tsh)"))) {
    guint64 token = 0;
    const char* page = nullptr;
    gint32 handle = -1;
    g_variant_get(parameters, "(t&sh)", &token, &page, &handle);
    int fd = handle >= 0 && handle < g_unix_fd_list_get_length(files) ? g_unix_fd_list_get(files, handle, nullptr) : -1;
    if (fd >= 0) {
      auto result = self->backend_->stage_body(self->label_, token, page, fd);
      if (!result) {
        // The page's call fails with this text.
        webkit_user_message_send_reply(
            message, webkit_user_message_new("full", g_variant_new_string(result.error().message.c_str())));
        return TRUE;
      }
      staged = *result == GtkBackend::Staging::staged;
    }
  }
  webkit_user_message_send_reply(message, webkit_user_message_new(staged ? "staged" : "refused", nullptr));
  return TRUE;
}

void GtkWebviewWindow::report(WindowEvent::Kind kind) {
  if (!window_) return;
  backend_->window_changed(WindowEvent{kind, label_, this});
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

std::optional<int> memory_file_of(const Bytes& bytes) {
  auto fd = sealed_memory_file(bytes);
  if (!fd) return std::nullopt;
  return fd->release();
}

bool GtkWebviewWindow::send_to_page(const char* name, GVariant* parameters, std::optional<int> fd,
                                    std::function<void(bool handed)> replied) {
  auto held = GVariantRef::adopt(g_variant_ref_sink(parameters));
  if (!view_ || !backend_->has_web_process_module()) {
    if (fd) ::close(*fd);
    return false;
  }
  WebKitUserMessage* message = nullptr;
  if (fd) {
    auto files = adopt(g_unix_fd_list_new_from_array(&*fd, 1));  // takes the descriptor
    message = webkit_user_message_new_with_fd_list(name, held.get(), files.get());
  } else {
    message = webkit_user_message_new(name, held.get());
  }
  auto* waiting = new std::function<void(bool)>(std::move(replied));
  webkit_web_view_send_message_to_page(
      view_, message, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer user_data) {
        std::unique_ptr<std::function<void(bool)>> replied(static_cast<std::function<void(bool)>*>(user_data));
        GErrorOwned error;
        auto reply = adopt(webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        bool handed = reply && g_strcmp0(webkit_user_message_get_name(reply.get()), "handed") == 0;
        if (*replied) (*replied)(handed);
      },
      waiting);
  return true;
}

bool GtkWebviewWindow::send_channel_bytes(std::uint64_t channel, std::uint64_t index,
                                          std::shared_ptr<const Bytes> bytes, std::function<void()> undelivered) {
  if (!view_ || !backend_->has_web_process_module()) return false;
  auto file = memory_file_of(*bytes);
  if (!file) return false;
  GVariant* parameters = g_variant_new("(tth)", static_cast<guint64>(channel), static_cast<guint64>(index), 0);
  return send_to_page("pelsor-channel-bytes", parameters, file, [undelivered = std::move(undelivered)](bool handed) {
    if (!handed && undelivered) undelivered();
  });
}

bool GtkWebviewWindow::send_channel_list(std::shared_ptr<const std::string> list, std::function<void()> undelivered) {
  if (!view_ || !backend_->has_web_process_module()) return false;
  // JSON text holds no NUL byte: the byte string ends where the list does.
  GVariant* parameters = g_variant_new_bytestring(list->c_str());
  return send_to_page("pelsor-channel-list", parameters, std::nullopt,
                      [undelivered = std::move(undelivered)](bool handed) {
                        if (!handed && undelivered) undelivered();
                      });
}

bool GtkWebviewWindow::send_answer(std::uint64_t token, bool json_text, std::size_t size, int file,
                                   std::function<void(bool handed)> replied) {
  GVariant* parameters =
      g_variant_new("(tbth)", static_cast<guint64>(token), json_text ? TRUE : FALSE, static_cast<guint64>(size), 0);
  return send_to_page("pelsor-answer", parameters, file, std::move(replied));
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

Result<WindowGeometry> GtkWebviewWindow::geometry() const {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  GtkWindow* window = GTK_WINDOW(window_);
  WindowGeometry geometry;
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  geometry.outer_position = {x, y};
  geometry.inner_size = {static_cast<double>(width), static_cast<double>(height - menu_bar_height())};
  geometry.maximized = gtk_window_is_maximized(window);
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  geometry.fullscreen = gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN);
  geometry.visible = shown_ ? gtk_widget_get_visible(window_) : !stay_hidden_;
  geometry.decorated = gtk_window_get_decorated(window);
  return geometry;
}

Result<void> GtkWebviewWindow::set_outer_position(LogicalPosition position) {
  if (auto ok = alive(); !ok) return ok;
  gtk_window_move(GTK_WINDOW(window_), position.x, position.y);
  return {};
}

Result<void> GtkWebviewWindow::set_inner_size(LogicalSize size) {
  if (auto ok = alive(); !ok) return ok;
  int width = static_cast<int>(std::lround(size.width));
  int height = static_cast<int>(std::lround(size.height));
  if (width <= 0 || height <= 0) return fail("a window's size must be positive");
  gtk_window_resize(GTK_WINDOW(window_), width, height + menu_bar_height());
  return {};
}

Result<void> GtkWebviewWindow::set_maximized(bool maximized) {
  if (auto ok = alive(); !ok) return ok;
  if (maximized) {
    gtk_window_maximize(GTK_WINDOW(window_));
  } else {
    gtk_window_unmaximize(GTK_WINDOW(window_));
  }
  return {};
}

Result<void> GtkWebviewWindow::set_fullscreen(bool fullscreen) {
  if (auto ok = alive(); !ok) return ok;
  if (fullscreen) {
    gtk_window_fullscreen(GTK_WINDOW(window_));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  }
  return {};
}

Result<void> GtkWebviewWindow::set_visible(bool visible) {
  if (auto ok = alive(); !ok) return ok;
  if (!shown_) {
    stay_hidden_ = !visible;
    return {};
  }
  gtk_widget_set_visible(window_, visible);
  return {};
}

Result<void> GtkWebviewWindow::set_decorated(bool decorated) {
  if (auto ok = alive(); !ok) return ok;
  gtk_window_set_decorated(GTK_WINDOW(window_), decorated);
  return {};
}

Result<WindowFacts> GtkWebviewWindow::facts() const {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  GtkWindow* window = GTK_WINDOW(window_);
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  const GdkWindowState state = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState{};
  const int scale = std::max(1, gtk_widget_get_scale_factor(window_));
  WindowFacts facts;
  if (const char* title = gtk_window_get_title(window)) facts.title = title;
  facts.scale_factor = scale;

  // The content's size the way the setters take it: the window's client area without the menu
  // bar, also before the first allocation.
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  const int bar = menu_bar_height();
  facts.inner_size = physical_size(width, std::max(0, height - bar), scale);
  GdkRectangle frame{x, y, width, height};
  int inner_x = x, inner_y = y + bar;
  if (gdk_window && gtk_widget_get_mapped(window_)) {
    // On screen the frame (the window manager's decorations) and the page's place are known.
    gdk_window_get_frame_extents(gdk_window, &frame);
    int origin_x = 0, origin_y = 0, view_x = 0, view_y = bar;
    gdk_window_get_origin(gdk_window, &origin_x, &origin_y);
    gtk_widget_translate_coordinates(GTK_WIDGET(view_), window_, 0, 0, &view_x, &view_y);
    inner_x = origin_x + view_x;
    inner_y = origin_y + view_y;
  }
  facts.inner_position = physical_position(inner_x, inner_y, scale);
  facts.outer_position = physical_position(frame.x, frame.y, scale);
  facts.outer_size = physical_size(frame.width, frame.height, scale);

  facts.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
  facts.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
  facts.maximized = gtk_window_is_maximized(window);
  facts.always_on_top = state & GDK_WINDOW_STATE_ABOVE;
  facts.focused = gtk_window_is_active(window);
  facts.decorated = gtk_window_get_decorated(window);
  facts.resizable = gtk_window_get_resizable(window);
  // GTK offers maximizing exactly for resizable windows, and minimizing for every ordinary one;
  // the shell never turns either off on its own.
  facts.maximizable = facts.resizable;
  facts.minimizable = true;
  facts.closable = gtk_window_get_deletable(window);
  facts.visible = shown_ ? gtk_widget_get_visible(window_) : !stay_hidden_;
  facts.enabled = gtk_widget_get_sensitive(window_);
  facts.theme = theme_of(gtk_widget_get_settings(window_));
  return facts;
}

Result<std::optional<MonitorFacts>> GtkWebviewWindow::current_monitor() const {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  GdkMonitor* monitor = nullptr;
  if (gdk_window) {
    monitor = gdk_display_get_monitor_at_window(display, gdk_window);
  } else {
    // Not realized yet: the monitor it will appear on.
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (!monitor) return std::optional<MonitorFacts>();
  return std::optional<MonitorFacts>(monitor_facts(monitor));
}

int GtkWebviewWindow::menu_bar_height() const {
  if (!menu_bar_ || !gtk_widget_get_visible(menu_bar_)) return 0;
  // The bar's natural height is what the box gives it, and it is known before the first
  // allocation, so sizes asked for before the window is shown come out right too.
  int natural = 0;
  gtk_widget_get_preferred_height(menu_bar_, nullptr, &natural);
  return natural;
}

void GtkWebviewWindow::show_menu_bar(std::shared_ptr<const MenuBar> bar, const MenuSink& sink) {
  if (!window_) return;
  // The menu bar sits above the page inside the window: the window grows or shrinks with it so
  // that the page keeps its size.
  int old_bar_height = menu_bar_height();
  if (menu_bar_) {
    gtk_widget_destroy(menu_bar_);
    menu_bar_ = nullptr;
  }
  // A fresh group, so that the accelerators of the menu bar being replaced go with it.
  gtk_window_remove_accel_group(GTK_WINDOW(window_), accel_group_.get());
  accel_group_ = adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(GTK_WINDOW(window_), accel_group_.get());
  menu_model_ = std::move(bar);
  menu_sink_ = sink;
  if (menu_model_) {
    menu_bar_ = build_menu_bar(*menu_model_, accel_group_.get(), sink);
    gtk_box_pack_start(GTK_BOX(box_), menu_bar_, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box_), menu_bar_, 0);
    gtk_widget_show(menu_bar_);
  }
  keep_page_size(old_bar_height);
}

void GtkWebviewWindow::refresh_menu_bar() {
  if (!window_ || !menu_bar_ || !menu_model_) return;
  int old_bar_height = menu_bar_height();
  sync_menu(GTK_MENU_SHELL(menu_bar_), *menu_model_, accel_group_.get(), menu_sink_);
  keep_page_size(old_bar_height);
}

void GtkWebviewWindow::keep_page_size(int old_bar_height) {
  int new_bar_height = menu_bar_height();
  if (new_bar_height != old_bar_height) {
    int width = 0, height = 0;
    // Before the window is shown this is the size it will be shown with.
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    gtk_window_resize(GTK_WINDOW(window_), width, std::max(1, height - old_bar_height + new_bar_height));
  }
}

void GtkWebviewWindow::close() {
  if (window_) gtk_widget_destroy(window_);
}

}  // namespace shell::linux_gtk
