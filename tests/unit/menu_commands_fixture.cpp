#include "tests/unit/menu_commands_fixture.h"

#include "shell/core/app/app_menu.h"
#include "src/context/create_context.h"

namespace pelsor::testing {

void MenuCommandsFixture::start(shell::Builder builder, std::string plugin) {
  plugin_ = std::move(plugin);
  auto backend = std::make_unique<shell::testing::TestBackend>();
  // The pointer is taken before the unique_ptr moves into the application, which owns the backend
  // from then on.
  backend_ = backend.get();
  auto app = std::move(builder).build(pelsor::create_context(), std::move(backend));
  ASSERT_TRUE(app) << app.error().message;
  app_ = std::move(*app);
  for (const char* label : {"main", "other"}) {
    // Both labels load the same remote URL, so commands can target either page.
    ASSERT_TRUE(app_->create_webview_window({.label = label, .url = *shell::Url::parse("http://localhost:1430/")}));
  }
  // Records the id of every menu event the native side sees, for comparison with what the page's
  // channels receive.
  shell::on_menu_event(*app_, [this](shell::App&, const shell::MenuEvent& event) { native_.push_back(event.id); });
}

shell::testing::ReceivedAnswer MenuCommandsFixture::call(const std::string& command, Json args,
                                                         const std::string& window) {
  // Short names get the "plugin:<plugin>|" prefix. The window label serves as both window and
  // webview label, and each command carries the remote origin.
  int number = backend_->send_command(command.starts_with("plugin:") ? command : "plugin:" + plugin_ + "|" + command,
                                      window, window, shell::Origin::remote("http://localhost:1430"), std::move(args));
  auto answer = backend_->wait_answer(number);
  EXPECT_TRUE(answer) << command;
  // A missing answer is recorded as a failure and turned into a failed answer, so callers can
  // carry on.
  return answer.value_or(shell::testing::ReceivedAnswer{false, Json("no answer")});
}

nlohmann::json MenuCommandsFixture::ok(const std::string& command, Json args, const std::string& window) {
  // args is passed by copy so it can still be printed in the failure message.
  auto answer = call(command, args, window);
  EXPECT_TRUE(answer.ok) << command << " " << args.dump() << ": " << std::get<Json>(answer.body).dump();
  return std::get<Json>(answer.body);
}

std::string MenuCommandsFixture::error(const std::string& command, Json args, const std::string& window) {
  auto answer = call(command, args, window);
  EXPECT_FALSE(answer.ok) << command << " " << args.dump();
  const Json& body = std::get<Json>(answer.body);
  // An error body that is not a string comes back as its JSON text.
  return body.is_string() ? body.get<std::string>() : body.dump();
}

}  // namespace pelsor::testing
