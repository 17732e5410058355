/*
 * Tests of the localhost plug-in, which serves the application's asset table over HTTP on a fixed
 * port. It must already be listening when the build returns, and it must refuse to start without
 * assets. When another socket already holds the port on either loopback address, it must end the
 * process. HTTP checks go through the libcurl helper, and the port conflict runs as a death test.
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
#include "shell/plugins/localhost/localhost_plugin.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/memory_assets.h"
#include "tests/support/test_backend.h"
#include "tests/unit/http_client.h"

namespace {

using shell::testing::test_context;
using shell::testing::TestBackend;

// Only /index.html exists, yet /some/route gets its body, so a path with no asset is answered with
// the index page.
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
  // The threadsafe style re-executes the test binary for the child rather than forking the running
  // process, so threads already running in the parent do not carry over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "[::1]" : "127.0.0.1");
    auto port = shell::platform::find_free_port();
    ASSERT_TRUE(port);
    // Binds the port on the chosen loopback address; holder is closed only after the death test.
    int holder = shell::testing::hold_loopback_port(*port, ipv6);
    // Only a missing IPv6 loopback is tolerated; failing to hold an IPv4 port fails the test.
    if (holder < 0) {
      ASSERT_TRUE(ipv6) << std::strerror(errno);
      continue;  // no IPv6 loopback here
    }
    // The anchored pattern requires stderr to be exactly the error line. If the build returned,
    // the extra "the build returned" line would fail the match, as would the missing exit code.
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

// test_context carries no assets, so the build fails. The message names the missing table, not
// port 1.
TEST(LocalhostPlugin, NeedsAnAssetTable) {
  shell::Builder builder;
  builder.plugin(std::make_unique<shell::localhost::LocalhostPlugin>(1));
  auto app = std::move(builder).build(test_context(), std::make_unique<TestBackend>());
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().message, "plugin localhost failed to start: the application has no asset table to serve");
}

}  // namespace
