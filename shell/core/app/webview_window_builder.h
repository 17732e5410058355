#pragma once

// The builder of a window with one webview: label and address first, then the attributes in any
// order, then build() on the event-loop thread.

#include <memory>
#include <string>

#include "shell/core/base/error.h"
#include "shell/core/ui/backend.h"

namespace shell {

class App;

class WebviewWindowBuilder {
 public:
  WebviewWindowBuilder(App& app, std::string label, Url url);

  WebviewWindowBuilder& title(std::string title);
  // Replaces the engine's own user-agent string.
  WebviewWindowBuilder& user_agent(std::string user_agent);
  // The size of the window's content in logical (device-independent) pixels.
  WebviewWindowBuilder& inner_size(double width, double height);
  // Decides every request of the window's pages to open a new window; without one, all are denied.
  WebviewWindowBuilder& on_new_window(NewWindowHandler handler);

  // Creates the window and starts loading its address; fails for a label already in use or when
  // the platform cannot create the window.
  Result<std::shared_ptr<WebviewWindow>> build();

 private:
  App* app_;
  WebviewWindowOptions options_;
};

}  // namespace shell
