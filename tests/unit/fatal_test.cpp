/*
 * Checks the process-ending paths: fatal prints its message and a newline to stderr, then exits
 * with 101, and a refused allocation aborts and names its size in bytes. A panic inside run_thread
 * ends only that thread and comes back as a ThreadFailure carrying a kind and a message.
 */
#include "shell/core/base/fatal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>

#include "shell/core/base/panic.h"
#include "shell/core/runtime/thread.h"

namespace {

TEST(FatalDeathTest, WritesTheMessageAndExitsWith101) {
  EXPECT_EXIT(shell::fatal("Port already set: 3000"), testing::ExitedWithCode(101), "^Port already set: 3000\n$");
}

TEST(FatalDeathTest, AnAllocationTheSystemRefusesReportsItsSizeAndAborts) {
  // volatile makes the size a run-time value; 1 << 62 is 4611686018427387904 bytes, the number the
  // death message must show.
  volatile std::size_t size = std::size_t{1} << 62;
  EXPECT_DEATH(
      {
        char* p = new char[size];
        p[0] = 1;
      },
      "memory allocation of 4611686018427387904 bytes failed\n");
  EXPECT_EQ(::operator new(size, std::nothrow), nullptr);
}

TEST(Thread, APanicEndsOnlyThatThreadAndComesBackAsItsReport) {
  testing::internal::CaptureStderr();
  auto result = shell::run_thread("worker", 1 << 20, [] { shell::panic("broken constant"); });
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, shell::ThreadFailure::Kind::panicked);
  EXPECT_TRUE(result.error().message.ends_with(":\nbroken constant")) << result.error().message;
  EXPECT_TRUE(err.starts_with("thread 'worker' panicked at ")) << err;
  EXPECT_NE(err.find(__FILE__), std::string::npos) << err;
}

TEST(Thread, RunsTheBodyWithTheRequestedStack) {
  bool ran = false;
  ASSERT_TRUE(shell::run_thread("big", 8 << 20, [&] {
    volatile char buffer[6 << 20];  // more than a default thread stack of some systems
    buffer[0] = 1;
    buffer[sizeof buffer - 1] = 1;
    ran = buffer[0] == 1;
  }));
  EXPECT_TRUE(ran);
  // A one-byte stack is below any size the system accepts, so the body never runs and the kind is
  // could_not_start, not panicked.
  auto refused = shell::run_thread("tiny", 1, [] {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, shell::ThreadFailure::Kind::could_not_start);
}

}  // namespace
