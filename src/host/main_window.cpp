/*
 * Finds the main window by its label and ends the program when it is missing.
 */
#include "src/host/main_window.h"

#include "shell/core/base/fatal.h"

namespace pelsor {

std::shared_ptr<shell::WebviewWindow> main_window(const shell::App& app) {
  auto window = app.get_webview_window(k_main_window);
  if (!window) shell::fatal("the main window is missing");
  return window;
}

}  // namespace pelsor
