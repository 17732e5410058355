#pragma once

// Driving a page from a benchmark's event loop: run script in it and wait for it to load.

#include <string>

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

namespace pelsor::bench {

// Runs `body` as an async function in the page's main frame and answers its result; a thrown error
// or rejection throws std::runtime_error with its message.
nlohmann::json run_js(WebKitWebView* view, const std::string& body);

// Waits until `url` has loaded, the shell's bridge is in the page and the script expression `ready`
// holds there.
void wait_loaded(WebKitWebView* view, const std::string& url, const std::string& ready = "true");

// The engine's floor for a command: registers the `bare` scheme on `context`, whose handler answers
// every request at once with {"pong":true}, reading nothing and naming the caller's origin as the
// bridge does, so that a page of another origin may read the answer. Before the first web view.
void register_bare_scheme(WebKitWebContext* context);

}  // namespace pelsor::bench
