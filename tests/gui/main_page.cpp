/*
 * Runs one application around one page. The setup callback opens the main window, waits for its
 * page with the bridge, runs the test body and then exits with 0, which run_return must give back.
 */
#include "tests/gui/main_page.h"

#include <gtest/gtest.h>

#include "shell/core/app/webview_window_builder.h"
#include "src/context/create_context.h"
#include "tests/gui/gui_support.h"

namespace shell::testing {

void run_main_page(Builder&& builder, std::unique_ptr<linux_gtk::GtkBackend> backend, const std::string& url,
                   const MainPageBody& body) {
  builder.setup([&](App& app) -> Result<void> {
    auto window = WebviewWindowBuilder(app, "main", *Url::parse(url)).build();
    if (!window) return std::unexpected(window.error());
    auto& main = dynamic_cast<linux_gtk::GtkWebviewWindow&>(**window);
    // A lambda, because ASSERT returns void from its own function. A failed wait then skips the
    // body yet still reaches app.exit(0), so the loop ends.
    [&] {
      ASSERT_TRUE(wait_for_page(main.web_view(), url));
      body(app, main);
    }();
    app.exit(0);
    return {};
  });
  auto app = std::move(builder).build(pelsor::create_context(), std::move(backend));
  ASSERT_TRUE(app) << app.error().message;
  EXPECT_EQ((*app)->run_return(nullptr), 0);
}

void run_main_page(Builder&& builder, const std::string& url, const MainPageBody& body) {
  auto backend = linux_gtk::GtkBackend::create();
  ASSERT_TRUE(backend) << backend.error().message;
  run_main_page(std::move(builder), std::move(*backend), url, body);
}

nlohmann::json ok(nlohmann::json value) { return {{"ok", true}, {"value", std::move(value)}}; }
nlohmann::json error(const std::string& text) { return {{"ok", false}, {"error", text}}; }

void expect_members(const nlohmann::json& got, const nlohmann::json& expected) {
  ASSERT_TRUE(got.is_object()) << got;
  for (const auto& [key, value] : expected.items()) {
    // A member missing from `got` reads as null, so an expected null also passes for an absent
    // member.
    EXPECT_EQ(got.value(key, nlohmann::json()), value) << "the answer `" << key << "`";
  }
  // This second pass fails on members of `got` that `expected` lacks.
  for (const auto& [key, value] : got.items()) {
    EXPECT_TRUE(expected.contains(key)) << "an answer not expected: `" << key << "` = " << value;
  }
}

}  // namespace shell::testing
