/*
 * Opens an address with the desktop's default program through GIO, reporting GLib's own message
 * when the launch fails.
 */
#include "shell/plugins/opener/gio_default_handler.h"

#include <gio/gio.h>

#include <string>

namespace shell::opener {

Result<void> open_with_default_handler(std::string_view url) {
  std::string text(url);
  if (text.find('\0') != std::string::npos) return fail("the address contains a NUL character");
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
  std::string reason = error ? error->message : "the system could not open " + text;
  // The message is copied into `reason` first, because g_clear_error frees it and resets the
  // pointer.
  g_clear_error(&error);
  return fail(reason);
}

}  // namespace shell::opener
