#include "src/host/second_instance.h"

#include "src/host/main_window.h"

namespace pelsor {

void on_second_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
  // Before the setup step has opened the main window (or after it has gone) there is nothing to
  // bring forward.
  if (auto window = app.get_webview_window(k_main_window)) {
    [[maybe_unused]] auto ignored = window->set_focus();
  }
}

}  // namespace pelsor
