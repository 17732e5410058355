#include "shell/platform/linux/gtk_tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <zlib.h>

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "shell/platform/linux/gobject_ref.h"
#include "shell/platform/linux/gtk_backend.h"

namespace shell::linux_gtk {

namespace {

// Beyond this an image is refused before it is decoded: a small file may claim a huge picture.
constexpr int k_max_icon_side = 2048;

// Whether the bytes, when they are a PNG file, hold its whole picture. The loader shows a PNG whose
// data stops early with the rows it lacks left as they were, so the chunks are followed here up
// to IEND, and the image data inflated until it holds as many bytes as the header's rows need.
// The header has passed the loader: its size is small enough and its values are valid.
bool png_whole(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t k_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() < sizeof k_signature || !std::equal(std::begin(k_signature), std::end(k_signature), bytes.begin())) {
    return true;
  }
  auto number = [&](std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           std::uint32_t{bytes[at + 3]};
  };
  std::uint64_t width = 0, height = 0, bits = 0;
  bool interlaced = false;
  std::vector<std::span<const std::uint8_t>> data;
  for (std::size_t at = sizeof k_signature;;) {
    // Length, type, body and check sum.
    if (bytes.size() - at < 12 || number(at) > bytes.size() - at - 12) return false;
    const std::string_view type(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
    const auto body = bytes.subspan(at + 8, number(at));
    if (type == "IEND") break;
    if (type == "IHDR" && body.size() >= 13) {
      width = number(at + 8);
      height = number(at + 12);
      const std::uint64_t channels = body[9] == 2 ? 3 : body[9] == 4 ? 2 : body[9] == 6 ? 4 : 1;
      bits = body[8] * channels;
      interlaced = body[12] != 0;
    } else if (type == "IDAT") {
      data.push_back(body);
    }
    at += 12 + body.size();
  }
  // Each row starts with its filter byte; an interlaced picture is seven smaller ones.
  auto rows = [&](std::uint64_t w, std::uint64_t h) { return w == 0 || h == 0 ? 0 : h * (1 + (w * bits + 7) / 8); };
  std::uint64_t needed = 0;
  if (!interlaced) {
    needed = rows(width, height);
  } else {
    struct Pass {
      std::uint64_t x, y, dx, dy;
    };
    for (Pass p : {Pass{0, 0, 8, 8}, Pass{4, 0, 8, 8}, Pass{0, 4, 4, 8}, Pass{2, 0, 4, 4}, Pass{0, 2, 2, 4},
                   Pass{1, 0, 2, 2}, Pass{0, 1, 1, 2}}) {
      needed +=
          rows(width > p.x ? (width - p.x + p.dx - 1) / p.dx : 0, height > p.y ? (height - p.y + p.dy - 1) / p.dy : 0);
    }
  }
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  std::vector<std::uint8_t> out(64 * 1024);
  std::uint64_t got = 0;
  int status = Z_OK;
  for (auto part = data.begin(); part != data.end() && got < needed && status == Z_OK; ++part) {
    stream.next_in = const_cast<Bytef*>(part->data());
    stream.avail_in = static_cast<uInt>(part->size());
    while (got < needed && status == Z_OK && stream.avail_in > 0) {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      status = inflate(&stream, Z_NO_FLUSH);
      got += out.size() - stream.avail_out;
    }
  }
  inflateEnd(&stream);
  return got >= needed;
}

// None is shown as nothing.
const char* text_or_empty(const std::optional<std::string>& text) { return text ? text->c_str() : ""; }

}  // namespace

GtkTray::GtkTray(GtkBackend& backend, const TrayOptions& options, MenuSink sink)
    : backend_(backend),
      model_(options.menu),
      sink_(std::move(sink)),
      icon_(std::dynamic_pointer_cast<const TrayIconFile>(options.icon)),
      tooltip_(options.tooltip) {
  indicator_ = adopt(app_indicator_new(options.platform_id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  show_icon();
  set_title(options.title);
  show_menu();
  set_visible(options.visible);
  backend_.trays_.insert(this);
}

GtkTray::~GtkTray() {
  backend_.trays_.erase(this);
  // Letting the indicator go takes its item and its menu off the bus.
  indicator_.reset();
  if (menu_) gtk_widget_destroy(menu_.get());
}

void GtkTray::show_icon() {
  // The host finds the icon by name in the theme path; a new file has a new name, so that a host
  // that caches icons by name shows the new one.
  if (icon_) {
    app_indicator_set_icon_theme_path(indicator_.get(), icon_->path().parent_path().c_str());
    app_indicator_set_icon_full(indicator_.get(), icon_->path().stem().c_str(), text_or_empty(tooltip_));
  } else {
    app_indicator_set_icon_full(indicator_.get(), "", text_or_empty(tooltip_));
  }
}

void GtkTray::show_menu() {
  GObjectRef<GtkWidget> old = std::move(menu_);
  // An item always has a menu, even an empty one: hosts open it on a click.
  menu_ = ref_sink(gtk_menu_new());
  if (model_) sync_menu(GTK_MENU_SHELL(menu_.get()), *model_, nullptr, sink_);
  app_indicator_set_menu(indicator_.get(), GTK_MENU(menu_.get()));
  if (old) gtk_widget_destroy(old.get());
}

void GtkTray::refresh_menu() {
  if (model_) sync_menu(GTK_MENU_SHELL(menu_.get()), *model_, nullptr, sink_);
}

void GtkTray::set_icon(std::shared_ptr<const PlatformTrayIcon> icon) {
  // Icons come from this backend's make_tray_icon, which makes files.
  icon_ = std::dynamic_pointer_cast<const TrayIconFile>(std::move(icon));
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
  app_indicator_set_title(indicator_.get(), title ? title->c_str() : nullptr);
  app_indicator_set_label(indicator_.get(), text_or_empty(title), "");
}

void GtkTray::set_visible(bool visible) {
  app_indicator_set_status(indicator_.get(), visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

Result<Bytes> image_to_png(const Bytes& bytes) {
  auto loader = adopt(gdk_pixbuf_loader_new());
  // A small file may claim a huge picture, and some formats (SVG, TIFF) are decoded only when the
  // loader is closed: the size is judged when the loader first knows it, before it makes room for
  // the pixels, and a size of 0 x 0 tells the loader to go no further.
  bool too_large = false;
  auto on_size = +[](GdkPixbufLoader* loader, int width, int height, gpointer data) {
    if (width <= k_max_icon_side && height <= k_max_icon_side) return;
    *static_cast<bool*>(data) = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  };
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size), &too_large);
  GErrorOwned error;
  bool loaded = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), error.out());
  // Closed in any case; after a failed write its error is the one told.
  loaded = gdk_pixbuf_loader_close(loader.get(), loaded ? error.out() : nullptr) && loaded;
  GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  // And again on the picture made, for a loader that tells the size only once it has one.
  if (pixbuf && (gdk_pixbuf_get_width(pixbuf) > k_max_icon_side || gdk_pixbuf_get_height(pixbuf) > k_max_icon_side)) {
    too_large = true;
  }
  auto failed = [](std::string message) { return fail(std::move(message)); };
  if (too_large) {
    const std::string side = std::to_string(k_max_icon_side);
    return failed("the image is larger than " + side + " x " + side + " pixels");
  }
  if (!loaded) return failed(error ? error->message : "the image could not be read");
  if (!pixbuf) return failed("the image could not be read");
  if (!png_whole(bytes)) return failed("the PNG image is cut short");
  GOwned<gchar, g_free> buffer;
  gsize length = 0;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, buffer.out(), &length, "png", error.out(), nullptr)) {
    return failed(error ? error->message : "the image could not be written as PNG");
  }
  const auto* png = reinterpret_cast<const std::uint8_t*>(buffer.get());
  return Bytes(png, png + length);
}

}  // namespace shell::linux_gtk
