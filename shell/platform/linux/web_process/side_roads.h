#pragma once

// The module's side roads between the program and a page's bridge (page_bytes_extension.cpp):
// bytes and large answers handed to the page, large bodies carried beside their requests.

#include <webkit2/webkit-web-extension.h>

namespace pelsor_web_process {

// Puts the function that carries a large body beside its request on the frame's window, for the
// bridge that is about to be installed there to take (main frame only).
void offer_send_body(WebKitWebPage* page, WebKitFrame* frame, WebKitScriptWorld* world);

// Takes the program's messages to the page: channel bytes and large answers for its bridge.
void watch_page_messages(WebKitWebPage* page);

}  // namespace pelsor_web_process
