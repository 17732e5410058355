/*
 * Finishes a WebKit custom-scheme request in one step. The body's GBytes are wrapped in a memory
 * stream whose length is given to the response, and status, content type and headers are set on it
 * before the request is finished with it.
 */
#include "shell/platform/linux/gtk_scheme_response.h"

#include <libsoup/soup.h>

#include "shell/platform/linux/gobject_ref.h"

namespace shell::linux_gtk {

void finish_with(WebKitURISchemeRequest* request, guint status, const char* content_type, GBytes* body,
                 std::span<const HttpHeader> extra_headers) {
  // The stream keeps its own reference to the bytes, so the caller's reference stays the caller's.
  auto stream = adopt(g_memory_input_stream_new_from_bytes(body));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  // The response takes the headers over.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Content-Type is written into the headers too; extra headers with the same name are appended
  // beside it, not put in its place.
  soup_message_headers_append(headers, "Content-Type", content_type);
  for (const HttpHeader& header : extra_headers) {
    soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  // The request keeps what it needs, and the local stream and response references are dropped on
  // return.
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace shell::linux_gtk
