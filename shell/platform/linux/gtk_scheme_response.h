#pragma once

// Finishing a request of one of the backend's schemes (ipc://, pelsor://) with a response.

#include <span>

#include <webkit2/webkit2.h>

#include "shell/core/bridge/transport.h"

namespace shell::linux_gtk {

// Finishes `request` with `status`, `content_type` and `body` (which the response takes a
// reference to), and `extra_headers` after the Content-Type.
void finish_with(WebKitURISchemeRequest* request, guint status, const char* content_type, GBytes* body,
                 std::span<const HttpHeader> extra_headers = {});

}  // namespace shell::linux_gtk
