#include "shell/core/app/webview_window_builder.h"

#include <gtest/gtest.h>

#include "shell/core/app/app.h"
#include "tests/support/test_backend.h"

namespace {

using shell::App;
using shell::NewWindowResponse;
using shell::Url;
using shell::WebviewWindowBuilder;

TEST(WebviewWindowBuilder, HandsEveryAttributeToThePlatformAndRefusesATakenLabel) {
  auto backend = std::make_unique<shell::testing::TestBackend>();
  auto* raw = backend.get();
  shell::Builder builder;
  builder.setup([raw](App& app) -> shell::Result<void> {
    auto window = WebviewWindowBuilder(app, "main", *Url::parse("http://localhost:15001"))
                      .title("Vantreck Pelsor")
                      .user_agent("PelsorDesktop/0.1.3557 linux 6.1.0 unix_x86_64")
                      .inner_size(1920, 1080)
                      .on_new_window([](const Url&, const shell::WindowFeatures&) { return NewWindowResponse::allow; })
                      .build();
    if (!window) return std::unexpected(window.error());
    EXPECT_EQ(app.get_webview_window("main"), *window);
    const auto& options = raw->window("main")->options();
    EXPECT_EQ(options.url.text, "http://localhost:15001/");
    EXPECT_EQ(options.title, "Vantreck Pelsor");
    EXPECT_EQ(options.user_agent, "PelsorDesktop/0.1.3557 linux 6.1.0 unix_x86_64");
    EXPECT_EQ(options.inner_size, (shell::LogicalSize{1920, 1080}));
    EXPECT_TRUE(options.on_new_window);

    auto again = WebviewWindowBuilder(app, "main", *Url::parse("http://localhost:15001")).build();
    EXPECT_FALSE(again);
    // Nothing set: the platform's defaults, and every new-window request denied.
    auto bare = WebviewWindowBuilder(app, "bare", *Url::parse("http://localhost:15001")).build();
    EXPECT_TRUE(bare);
    EXPECT_FALSE(raw->window("bare")->options().title);
    EXPECT_FALSE(raw->window("bare")->options().on_new_window);
    app.exit(0);
    return {};
  });
  auto app = std::move(builder).build(shell::testing::test_context(), std::move(backend));
  ASSERT_TRUE(app);
  EXPECT_EQ((*app)->run_return(nullptr), 0);
}

}  // namespace
