// The os commands as a page of the main window sends them, with the program's own plug-ins and
// access tables, on the display-less backend.

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include "tests/unit/program_plugins_fixture.h"

namespace {

class OsCommands : public pelsor::testing::ProgramPluginsFixture {};

TEST_F(OsCommands, OsCommandsNameThisSystem) {
  ASSERT_TRUE(app_);
  struct utsname names {};
  ASSERT_EQ(::uname(&names), 0);
  EXPECT_EQ(send("plugin:os|platform"), "linux");
  EXPECT_EQ(send("plugin:os|os_type"), "linux");
  EXPECT_EQ(send("plugin:os|arch", {{"ignored", true}}), names.machine);
  EXPECT_EQ(send("plugin:os|hostname"), "error: Command plugin:os|hostname not allowed by ACL");
}

}  // namespace
