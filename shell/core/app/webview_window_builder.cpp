/*
 * Collects a window's settings in one WebviewWindowOptions value; each setter overwrites its field
 * and returns the builder for chaining, and build hands the whole set to the App.
 */
#include "shell/core/app/webview_window_builder.h"

#include "shell/core/app/app.h"

namespace shell {

WebviewWindowBuilder::WebviewWindowBuilder(App& app, std::string label, Url url) : app_(&app) {
  options_.label = std::move(label);
  options_.url = std::move(url);
}

WebviewWindowBuilder& WebviewWindowBuilder::title(std::string title) {
  options_.title = std::move(title);
  return *this;
}

WebviewWindowBuilder& WebviewWindowBuilder::user_agent(std::string user_agent) {
  options_.user_agent = std::move(user_agent);
  return *this;
}

WebviewWindowBuilder& WebviewWindowBuilder::inner_size(double width, double height) {
  options_.inner_size = LogicalSize{width, height};
  return *this;
}

WebviewWindowBuilder& WebviewWindowBuilder::on_new_window(NewWindowHandler handler) {
  options_.on_new_window = std::move(handler);
  return *this;
}

// The label check and the platform work happen in App::create_webview_window; the builder itself
// validates nothing.
Result<std::shared_ptr<WebviewWindow>> WebviewWindowBuilder::build() { return app_->create_webview_window(options_); }

}  // namespace shell
