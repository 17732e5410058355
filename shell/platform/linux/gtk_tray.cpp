#include "shell/platform/linux/gtk_tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>

#include "shell/platform/linux/gtk_backend.h"

namespace shell::linux_gtk {

namespace {

// Beyond this an image is refused before it is decoded: a small file may claim a huge picture.
constexpr int k_max_icon_side = 2048;

// None is shown as nothing.
const char* text_or_empty(const std::optional<std::string>& text) { return text ? text->c_str() : ""; }

}  // namespace

GtkTray::GtkTray(GtkBackend& backend, const TrayOptions& options, MenuSink sink)
    : backend_(backend), model_(options.menu), sink_(std::move(sink)), icon_(options.icon), tooltip_(options.tooltip) {
  indicator_ = app_indicator_new(options.platform_id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  show_icon();
  set_title(options.title);
  show_menu();
  set_visible(options.visible);
  backend_.trays_.insert(this);
}

GtkTray::~GtkTray() {
  backend_.trays_.erase(this);
  // Letting the indicator go takes its item and its menu off the bus.
  g_object_unref(indicator_);
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

void GtkTray::show_icon() {
  // The host finds the icon by name in the theme path; a new file has a new name, so that a host
  // that caches icons by name shows the new one.
  if (icon_) {
    app_indicator_set_icon_theme_path(indicator_, icon_->parent_path().c_str());
    app_indicator_set_icon_full(indicator_, icon_->stem().c_str(), text_or_empty(tooltip_));
  } else {
    app_indicator_set_icon_full(indicator_, "", text_or_empty(tooltip_));
  }
}

void GtkTray::show_menu() {
  GtkWidget* old = menu_;
  // An item always has a menu, even an empty one: hosts open it on a click.
  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  if (model_) sync_menu(GTK_MENU_SHELL(menu_), *model_, nullptr, sink_);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  if (old) {
    gtk_widget_destroy(old);
    g_object_unref(old);
  }
}

void GtkTray::refresh_menu() {
  if (model_) sync_menu(GTK_MENU_SHELL(menu_), *model_, nullptr, sink_);
}

void GtkTray::set_icon(std::optional<std::filesystem::path> icon) {
  icon_ = std::move(icon);
  show_icon();
}

void GtkTray::set_menu(std::shared_ptr<const MenuContainer> menu) {
  model_ = std::move(menu);
  show_menu();
}

void GtkTray::set_tooltip(std::optional<std::string> tooltip) {
  tooltip_ = std::move(tooltip);
  show_icon();
}

void GtkTray::set_title(std::optional<std::string> title) {
  app_indicator_set_title(indicator_, title ? title->c_str() : nullptr);
  app_indicator_set_label(indicator_, text_or_empty(title), "");
}

void GtkTray::set_visible(bool visible) {
  app_indicator_set_status(indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

Result<Bytes> image_to_png(const Bytes& bytes) {
  struct Size {
    int width = 0;
    int height = 0;
  } size;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  auto on_size = +[](GdkPixbufLoader*, int width, int height, gpointer data) {
    *static_cast<Size*>(data) = Size{width, height};
  };
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size), &size);
  GError* error = nullptr;
  bool written = true;
  bool too_large = false;
  // In steps, so that a picture too large is refused as soon as its size is known.
  constexpr std::size_t k_step = 4096;
  for (std::size_t at = 0; at < bytes.size() && written && !too_large; at += k_step) {
    std::size_t length = std::min(k_step, bytes.size() - at);
    written = gdk_pixbuf_loader_write(loader, bytes.data() + at, length, &error);
    too_large = size.width > k_max_icon_side || size.height > k_max_icon_side;
  }
  bool closed = gdk_pixbuf_loader_close(loader, written && !too_large ? &error : nullptr);
  auto failed = [&](std::string message) {
    if (error) g_error_free(error);
    g_object_unref(loader);
    return fail(std::move(message));
  };
  if (too_large) {
    const std::string side = std::to_string(k_max_icon_side);
    return failed("the image is larger than " + side + " x " + side + " pixels");
  }
  if (!written || !closed) return failed(error ? error->message : "the image could not be read");
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!pixbuf) return failed("the image could not be read");
  gchar* buffer = nullptr;
  gsize length = 0;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", &error, nullptr)) {
    return failed(error ? error->message : "the image could not be written as PNG");
  }
  Bytes png(reinterpret_cast<const std::uint8_t*>(buffer), reinterpret_cast<const std::uint8_t*>(buffer) + length);
  g_free(buffer);
  g_object_unref(loader);
  return png;
}

}  // namespace shell::linux_gtk
