/*
 * Tests two plug-ins through a built application on a test backend. The localhost plug-in serves
 * the asset table over HTTP on its port, ends the process when that port is taken and refuses to
 * start without assets. The deep-link plug-in keeps a deep link from its command line and hands it
 * to a page that calls its command. The DeepLinkPlugin fixture's build() must run before
 * get_current(), because it records the backend that the page call goes through.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "shell/core/app/app.h"
#include "shell/platform/free_port.h"
#include "shell/plugins/deep-link/deep_link_plugin.h"
#include "shell/plugins/localhost/localhost_plugin.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/memory_assets.h"
#include "tests/support/page_caller.h"
#include "tests/support/test_backend.h"
#include "tests/unit/http_client.h"

namespace {

using shell::testing::TestBackend;
using shell::testing::test_context;
using Json = nlohmann::json;

TEST(LocalhostPlugin, ServesTheApplicationsAssetsOnItsPortOnceStarted) {
  auto port = shell::platform::find_free_port();
  ASSERT_TRUE(port);
  shell::Context context = test_context();
  context.assets = std::make_unique<pelsor::testing::MemoryAssets>(
      std::map<std::string, std::string>{{"/index.html", "<p>bundle</p>"}});
  shell::Builder builder;
  builder.plugin(std::make_unique<shell::localhost::LocalhostPlugin>(*port));
  auto app = std::move(builder).build(std::move(context), std::make_unique<TestBackend>());
  ASSERT_TRUE(app) << app.error().message;

  // Bound before the build returns, so before any window could load from the port.
  EXPECT_EQ(pelsor::testing::http_request(*port, "/some/route").body, "<p>bundle</p>");
}

// Whatever holds the port, on either loopback address, would serve the application's pages with
// their rights: the application does not start.
TEST(LocalhostPlugin, EndsTheProcessWhenItsPortIsTaken) {
  // The threadsafe style runs the death-test statement by re-executing the test program, not by
  // forking a process that may already hold threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "[::1]" : "127.0.0.1");
    auto port = shell::platform::find_free_port();
    ASSERT_TRUE(port);
    // A negative result is accepted only for IPv6, where the machine may have no loopback address;
    // an IPv4 failure stops the test.
    int holder = shell::testing::hold_loopback_port(*port, ipv6);
    if (holder < 0) {
      ASSERT_TRUE(ipv6) << std::strerror(errno);
      continue;  // no IPv6 loopback here
    }
    // The regex is anchored at both ends, so the line printed after build() would break the match:
    // the child must exit with code 101 during the build itself.
    EXPECT_EXIT(
        {
          shell::Context context = test_context();
          context.assets = std::make_unique<pelsor::testing::MemoryAssets>(
              std::map<std::string, std::string>{{"/index.html", "mine"}});
          shell::Builder builder;
          builder.plugin(std::make_unique<shell::localhost::LocalhostPlugin>(*port));
          (void)std::move(builder).build(std::move(context), std::make_unique<TestBackend>());
          std::fputs("the build returned\n", stderr);
        },
        ::testing::ExitedWithCode(101), "^Unable to spawn server: Address already in use \\(os error 98\\)\n$");
    ::close(holder);
  }
}

TEST(LocalhostPlugin, NeedsAnAssetTable) {
  shell::Builder builder;
  builder.plugin(std::make_unique<shell::localhost::LocalhostPlugin>(1));
  // test_context() gives no asset table here, so the build returns the plug-in's start error
  // instead of an application.
  auto app = std::move(builder).build(test_context(), std::make_unique<TestBackend>());
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().message, "plugin localhost failed to start: the application has no asset table to serve");
}

class DeepLinkPlugin : public ::testing::Test {
 protected:
  // Builds an application whose process was started with `command_line`; the page in "main" may
  // ask for the current deep link.
  shell::Result<std::unique_ptr<shell::App>> build(std::vector<std::string> command_line,
                                                   Json entry = Json::parse(R"({"desktop":{"schemes":["trecvant"]}})")) {
    shell::RuntimeAuthority authority;
    const std::vector<std::string> windows = {"main"};
    // Only the window "main" is granted the command that get_current() calls.
    authority.allowed_commands["plugin:deep-link|get_current"] = {
        *shell::ResolvedCommand::compile(std::nullopt, windows, {}, 1)};
    shell::PluginConfig plugins;
    plugins.emplace("deep-link", std::move(entry));
    auto backend = std::make_unique<TestBackend>();
    // The raw pointer stays usable only while the application that owns the backend lives, so
    // get_current() must run before that application is dropped.
    backend_ = backend.get();
    shell::Builder builder;
    builder.plugin(std::make_unique<shell::deep_link::DeepLinkPlugin>(std::move(command_line)));
    return std::move(builder).build(test_context(std::move(plugins), std::move(authority)), std::move(backend));
  }

  Json get_current() {
    shell::testing::Answer answer = shell::testing::PageCaller(*backend_).call("plugin:deep-link|get_current");
    // A refused or failed call becomes the string "no answer", which no expectation here confuses
    // with null or a list.
    return answer.ok ? answer.value : Json("no answer");
  }

  TestBackend* backend_ = nullptr;
};

TEST_F(DeepLinkPlugin, KeepsTheDeepLinkOfTheCommandLine) {
  auto app = build({"/usr/bin/pelsor", "trecvant://open?book=7"});
  ASSERT_TRUE(app) << app.error().message;
  EXPECT_EQ(get_current(), Json::array({"trecvant://open?book=7"}));
}

TEST_F(DeepLinkPlugin, AnswersNullAndAnnouncesNothingWithoutADeepLink) {
  // Three command lines: no argument, a link of another scheme, and the scheme's link followed by
  // a further argument, which is not taken either.
  for (const auto& command_line : std::vector<std::vector<std::string>>{
           {"/usr/bin/pelsor"}, {"/usr/bin/pelsor", "https://example.com"}, {"pelsor", "trecvant://a", "x"}}) {
    auto app = build(command_line);
    ASSERT_TRUE(app) << app.error().message;
    EXPECT_EQ(get_current(), nullptr);
    // No event reached any page either.
    EXPECT_TRUE(backend_->page_events().empty());
  }
}

TEST_F(DeepLinkPlugin, RefusesAMalformedConfiguration) {
  // "schemes" is a string here, not the list the plug-in requires.
  auto app = build({"pelsor"}, Json::parse(R"({"desktop":{"schemes":"trecvant"}})"));
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().message,
            "plugin deep-link failed to start: invalid deep-link configuration: \"schemes\" must be a list");
}

}  // namespace
