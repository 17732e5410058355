/*
 * Tests of the runtime's memory files and of SpareBuffer. memory_file_of copies bytes into a
 * memory file, held as FileBytes with a recorded size. read_bytes and write_all read that file
 * from its start on every call. Both fail with k_bytes_cut_short when the file holds fewer bytes
 * than the recorded size. SpareBuffer keeps at most one buffer for reuse, chosen by capacity under
 * a bound.
 */
#include "shell/core/runtime/memory_file.h"
#include "shell/core/runtime/spare_buffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Bytes that change from one position to the next and repeat only every 251 positions, so a copy
// that drops or repeats a 4096-byte block is caught. Index 0 gives 0, 1 gives 31, and 9 gives 279
// % 251 = 28.
Bytes pattern(std::size_t size, std::size_t from = 0) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((from + i) * 31 % 251);
  return bytes;
}

std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(MemoryFile, BytesGoIntoAMemoryFileAndOutOfItWhole) {
  shell::testing::TempDir temp("memory-file");
  // Zero bytes, a few bytes, and 300 KiB plus an odd tail that spans many pages.
  for (std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{300 * 1024 + 7}}) {
    SCOPED_TRACE(size);
    const Bytes bytes = pattern(size);
    auto held = shell::memory_file_of(bytes);
    ASSERT_TRUE(held) << held.error().message;
    EXPECT_EQ(held->size(), size);
    // A failed read yields the one-byte Bytes{1}, which matches no pattern tried here, not even
    // the empty one.
    EXPECT_EQ(shell::read_bytes(*held).value_or(Bytes{1}), bytes);

    // Into a file from its position on, also one opened for appending (which the kernel's copy
    // does not take), and again from the same bytes: every write reads them from their start.
    for (int flags : {O_WRONLY | O_CREAT | O_TRUNC, O_WRONLY | O_APPEND}) {
      const fs::path target = temp.path / "target";
      auto to = shell::open_file(target, flags, 0600);
      ASSERT_TRUE(to);
      ASSERT_TRUE(shell::write_all(*to, std::string_view("xy")));
      ASSERT_TRUE(shell::write_all(*to, *held));
      ASSERT_TRUE(shell::write_all(*to, *held));
      ASSERT_TRUE(to->close());
      // The truncating pass runs first and leaves xy plus two copies. The appending pass then adds
      // the same again after it, so its file holds that content twice.
      const std::string before = flags & O_APPEND ? "xy" + text_of(bytes) + text_of(bytes) : "";
      EXPECT_EQ(shell::testing::read_file(target), before + "xy" + text_of(bytes) + text_of(bytes));
    }
  }
}

TEST(MemoryFile, BytesWhoseFileEndsEarlyFailInsteadOfComingShort) {
  shell::testing::TempDir temp("memory-file-short");
  auto memory = shell::make_memory_file();
  ASSERT_TRUE(memory);
  const Bytes bytes = pattern(100 * 1024);
  ASSERT_TRUE(shell::write_all(*memory, bytes));
  // A second descriptor on the same file. FileBytes takes ownership of it and records the 100 KiB
  // size, while the original descriptor lets the test shrink the shared file.
  const int copy = ::dup(memory->get());
  ASSERT_GE(copy, 0);
  const shell::FileBytes held(shell::Fd(copy), bytes.size());
  // Whoever else holds the file cuts it short after it was handed on.
  ASSERT_EQ(::ftruncate(memory->get(), 4096), 0);

  // The read sees only 4096 of the 102400 recorded bytes and fails rather than returning the
  // shorter data.
  auto read = shell::read_bytes(held);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, shell::k_bytes_cut_short);
  // Writing from the short file fails the same way in both open modes.
  for (int flags : {O_WRONLY | O_CREAT | O_TRUNC, O_WRONLY | O_CREAT | O_APPEND}) {
    auto to = shell::open_file(temp.path / "target", flags, 0600);
    ASSERT_TRUE(to);
    auto written = shell::write_all(*to, held);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, shell::k_bytes_cut_short);
  }
}

}  // namespace

// SpareBuffer(1000) keeps one buffer. A returned buffer replaces the kept one only if its capacity
// is larger and no more than the bound. take hands the kept buffer over emptied and leaves nothing
// kept.
TEST(SpareBuffer, KeepsTheLargestBufferUpToItsBoundAndLendsItOnce) {
  // Makes a buffer with the given capacity holding three elements, so the test can see take empty
  // it.
  auto sized = [](std::size_t capacity) {
    std::vector<std::uint8_t> buffer;
    buffer.reserve(capacity);
    buffer.assign(3, 7);
    return buffer;
  };
  shell::SpareBuffer spare(1000);
  EXPECT_EQ(spare.take().capacity(), 0u);  // none kept yet
  spare.give_back(sized(100));
  spare.give_back(sized(50));    // smaller than the one kept
  spare.give_back(sized(2000));  // past the bound
  auto lent = spare.take();
  EXPECT_EQ(lent.capacity(), 100u);
  EXPECT_TRUE(lent.empty());
  EXPECT_EQ(spare.take().capacity(), 0u);  // lent out: another use gets none
  // A capacity of 1000 equals the bound and is kept; the 100-capacity buffer given back after it
  // is smaller and dropped.
  spare.give_back(sized(1000));
  spare.give_back(std::move(lent));
  EXPECT_EQ(spare.take().capacity(), 1000u);
}
