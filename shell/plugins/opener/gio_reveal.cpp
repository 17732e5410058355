/*
 * Shows files in the desktop's file manager. Every path is first turned into a file URI, and the
 * whole list goes out in one ShowItems call on the session bus. Only when that call gets no reply
 * is each distinct parent folder opened with the default program instead. The small deleters let
 * unique_ptr hold GLib objects, errors, variants and strings, so each is released on every return.
 */
#include "shell/plugins/opener/gio_reveal.h"

#include <gio/gio.h>

#include <memory>
#include <set>
#include <string>

#include "shell/plugins/opener/gio_default_handler.h"

namespace shell::opener {

namespace {

namespace fs = std::filesystem;

struct GObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
struct VariantDeleter {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct TextDeleter {
  void operator()(gchar* text) const { g_free(text); }
};

Result<std::string> file_uri(const fs::path& path) {
  GError* raw_error = nullptr;
  std::unique_ptr<gchar, TextDeleter> uri(g_filename_to_uri(path.c_str(), nullptr, &raw_error));
  std::unique_ptr<GError, ErrorDeleter> error(raw_error);
  if (!uri) return fail(error ? std::string(error->message) : "cannot name " + path.string() + " as an address");
  return std::string(uri.get());
}

// The freedesktop.org file-manager interface; false when nothing on the session bus takes it.
bool show_items(const std::vector<std::string>& uris) {
  std::unique_ptr<GDBusConnection, GObjectDeleter> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  // The "(ass)" body is the URI list plus an empty startup id; g_variant_new takes the builder and
  // ends it.
  for (const std::string& uri : uris) g_variant_builder_add(&list, "s", uri.c_str());
  GError* raw_error = nullptr;
  std::unique_ptr<GVariant, VariantDeleter> reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &list, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw_error));
  std::unique_ptr<GError, ErrorDeleter> error(raw_error);
  // The call's error is only released: any failure, a missing service included, sends the caller
  // to the folder fallback.
  return reply != nullptr;
}

}  // namespace

Result<void> reveal_in_file_manager(const std::vector<fs::path>& paths) {
  std::vector<std::string> uris;
  for (const fs::path& path : paths) {
    auto uri = file_uri(path);
    // All paths are named before anything is shown, so one that cannot become a URI fails the
    // whole call with nothing opened.
    if (!uri) return std::unexpected(uri.error());
    uris.push_back(std::move(*uri));
  }
  if (show_items(uris)) return {};
  std::set<fs::path> folders;
  for (const fs::path& path : paths) {
    // The root has no relative part and opens itself; the set makes "/a/x" and "/a/y" open "/a"
    // only once.
    fs::path folder = path.has_relative_path() ? path.parent_path() : path;
    if (!folders.insert(folder).second) continue;
    auto uri = file_uri(folder);
    if (!uri) return std::unexpected(uri.error());
    // The first failure ends the loop, and folders opened before it stay open.
    if (auto opened = open_with_default_handler(*uri); !opened) return opened;
  }
  return {};
}

}  // namespace shell::opener
