#pragma once

// Helpers for tests that drive real GTK windows and WebKit pages on the event-loop thread.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "shell/core/base/error.h"

namespace shell::testing {

using namespace std::chrono_literals;

// Runs the event loop (nested, from inside a callback of it) until `done` holds or the time is up.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);
// Runs the event loop for a while.
void pump_for(std::chrono::milliseconds duration);

// Runs `body` as an async function in the page's main frame and returns its result as JSON
// (undefined: null); a thrown error or rejection comes back as the error's message.
Result<nlohmann::json> call_js(WebKitWebView* view, const std::string& body, std::chrono::milliseconds timeout = 10s);
// Runs `body` as call_js does, for what it does to the page; a script that fails fails the test
// with the page's error.
void run_js(WebKitWebView* view, const std::string& body);

// Page script that defines the shared page caller for scripts run with call_js: `call(command,
// args, options)` sends the command and answers {ok: true, value} or {ok: false, error} (what
// main_page.h's ok() and error() make) instead of rejecting; `settle(promise)` does the same for
// any promise.
inline const std::string k_page_call = R"(
const settle = async (promise) => {
  try { return {ok: true, value: await promise}; } catch (error) { return {ok: false, error}; }
};
const call = (command, args, options) => settle((async () => window.__PELSOR_IPC__.invoke(command, args, options))());
)";

// Waits until the page at `url_prefix` has loaded and the bridge is installed in it.
bool wait_for_page(WebKitWebView* view, const std::string& url_prefix, std::chrono::milliseconds timeout = 15s);
// Waits until the page at `url_prefix` has loaded, bridge or not (a page of an origin that gets none).
bool wait_for_document(WebKitWebView* view, const std::string& url_prefix, std::chrono::milliseconds timeout = 15s);

// Presses and releases keys as a user would ("ctrl+r", "F12": xdotool's key names), through
// XTEST with the pointer over `window`: there is no window manager under Xvfb, so the pointer
// decides where keys go, and GTK ignores synthetic (sent) key events.
void press_keys(GtkWidget* window, const std::string& keys);

// The labels of a menu shell's items (a menu bar or a menu), each followed by "|" and its
// accelerator when one is registered for it and drawn beside the label.
std::vector<std::string> shown_items(GtkWidget* shell);
// The menu of the menu bar's entry number `index`.
GtkWidget* submenu_of(GtkWidget* bar, int index);

// Visible windows that hold a web view other than `main` (windows a page opened).
int popups(WebKitWebView* main);

// The window's on-screen pixels; null when it is not drawn.
GdkPixbuf* screenshot(GtkWidget* window);
// How far the best-matching place near the left edge of `shot` is from the named icon at `size` drawn on the shot's
// background: the mean difference per colour channel (0: drawn exactly there).
double icon_distance(GdkPixbuf* shot, const char* icon_name, int size);

}  // namespace shell::testing
