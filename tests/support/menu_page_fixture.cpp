/*
 * Builds the application on a recording test backend and points the page caller at it as a remote
 * page origin. It then opens windows "main" and "other" and appends each menu event's id to
 * native_.
 */
#include "tests/support/menu_page_fixture.h"

#include "shell/core/app/app_menu.h"
#include "src/context/create_context.h"

namespace pelsor::testing {

void MenuPageFixture::start(shell::Builder builder, const std::string& plugin) {
  auto backend = std::make_unique<shell::testing::TestBackend>();
  // The raw pointer is kept before ownership of the backend moves into the application.
  backend_ = backend.get();
  call_through(*backend_, "plugin:" + plugin + "|", shell::Origin::remote("http://localhost:1430"));
  auto app = std::move(builder).build(pelsor::create_context(), std::move(backend));
  ASSERT_TRUE(app) << app.error().message;
  app_ = std::move(*app);
  for (const char* label : {"main", "other"}) {
    ASSERT_TRUE(app_->create_webview_window({.label = label, .url = *shell::Url::parse("http://localhost:1430/")}));
  }
  shell::on_menu_event(*app_, [this](shell::App&, const shell::MenuEvent& event) { native_.push_back(event.id); });
}

}  // namespace pelsor::testing
