// The pelsor:// scheme: the application's embedded pages and assets.

#include <optional>
#include <string>
#include <vector>

#include "shell/core/assets/content_type.h"
#include "shell/core/assets/request_path.h"
#include "shell/platform/linux/gobject_ref.h"
#include "shell/platform/linux/gtk_backend.h"
#include "shell/platform/linux/gtk_scheme_response.h"

namespace shell::linux_gtk {

void GtkBackend::on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  // The same path rules and media types as the loopback server: WebKit hands the path still
  // percent-encoded, and empty for the bare origin.
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::vector<std::uint8_t>> content;
  std::string key;
  if (self->options_.assets) {
    for (std::string& candidate : asset_key_candidates(raw_path ? raw_path : "")) {
      content = self->options_.assets->look_up(candidate);
      if (content) {
        key = std::move(candidate);
        break;
      }
    }
  }
  if (!content) {
    finish_with(request, 404, "text/plain", GBytesRef::adopt(g_bytes_new_static("Not Found", 9)).get());
    return;
  }
  auto body = GBytesRef::adopt(g_bytes_new(content->data(), content->size()));
  finish_with(request, 200, std::string(content_type_for(key)).c_str(), body.get());
}

}  // namespace shell::linux_gtk
