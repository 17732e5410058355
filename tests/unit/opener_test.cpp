// The opener's native service hands an address to the desktop's default program for its scheme.
// The tests give the process a desktop of its own (XDG folders in a temporary folder) with one
// program registered for a test scheme, which records the address it is started with.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/plugins/opener/gio_default_handler.h"
#include "tests/support/recording_desktop.h"

namespace {

TEST(OpenWithDefaultHandler, StartsTheProgramRegisteredForTheScheme) {
  const auto& d = pelsor::testing::recording_desktop("x-pelsor-test");
  auto opened = shell::opener::open_with_default_handler("x-pelsor-test://article/42?x=1");
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(d.wait_for_lines(1), std::vector<std::string>{"x-pelsor-test://article/42?x=1"});
}

TEST(OpenWithDefaultHandler, AnAddressNoProgramTakesFailsWithTheSystemsText) {
  pelsor::testing::recording_desktop("x-pelsor-test");
  auto opened = shell::opener::open_with_default_handler("x-pelsor-nobody://a");
  ASSERT_FALSE(opened);
  // The desktop library's own words ("Operation not supported" here), passed on unchanged.
  EXPECT_FALSE(opened.error().message.empty());

  auto nul = shell::opener::open_with_default_handler(std::string_view("x-pelsor-test://a\0b", 19));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message, "the address contains a NUL character");
}

}  // namespace
