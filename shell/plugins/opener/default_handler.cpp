/*
 * Opens an address with the desktop's default program through GIO, and turns a GLib failure into
 * an error result that carries the system's message.
 */
#include "shell/plugins/opener/default_handler.h"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace shell::opener {

namespace {

struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};

}  // namespace

Result<void> open_with_default_handler(std::string_view url) {
  std::string text(url);
  // GIO reads the address as a C string, so an embedded NUL would silently cut it short; such text
  // is refused before the call.
  if (text.find('\0') != std::string::npos) return fail("the address contains a NUL character");
  GError* raw_error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw_error)) return {};
  // Owning the error here frees it whichever branch returns.
  std::unique_ptr<GError, ErrorDeleter> error(raw_error);
  return fail(error ? std::string(error->message) : "the system could not open " + text);
}

}  // namespace shell::opener
