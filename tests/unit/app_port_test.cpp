/*
 * Checks that the app port starts unset, takes its first value, and refuses a second with an error
 * that names the port.
 */
#include <gtest/gtest.h>

#include "src/host/app_port.h"

namespace {

TEST(AppPort, IsWrittenOnce) {
  EXPECT_FALSE(pelsor::app_port());
  ASSERT_TRUE(pelsor::set_app_port(15123));
  EXPECT_EQ(pelsor::app_port(), 15123);
  auto again = pelsor::set_app_port(20000);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Port already set: 20000");
  EXPECT_EQ(pelsor::app_port(), 15123);
}

}  // namespace
