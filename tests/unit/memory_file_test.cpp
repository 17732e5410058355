#include "shell/core/runtime/memory_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes pattern(std::size_t size, std::size_t from = 0) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((from + i) * 31 % 251);
  return bytes;
}

std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

std::size_t file_size(const shell::Fd& fd) {
  struct stat status {};
  EXPECT_EQ(::fstat(fd.get(), &status), 0);
  return static_cast<std::size_t>(status.st_size);
}

TEST(MemoryFile, BytesGoIntoAMemoryFileAndOutOfItWhole) {
  shell::testing::TempDir temp("memory-file");
  for (std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{300 * 1024 + 7}}) {
    SCOPED_TRACE(size);
    const Bytes bytes = pattern(size);
    auto held = shell::memory_file_of(bytes);
    ASSERT_TRUE(held) << held.error().message;
    EXPECT_EQ(held->size(), size);
    EXPECT_EQ(shell::read_bytes(*held).value_or(Bytes{1}), bytes);

    // From a file, from its position on.
    const fs::path source = temp.path / "source";
    shell::testing::write_file(source, "abc" + text_of(bytes));
    auto from = shell::open_file(source, O_RDONLY);
    ASSERT_TRUE(from);
    ASSERT_EQ(::lseek(from->get(), 3, SEEK_SET), 3);
    auto copied = shell::memory_file_from(*from);
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_EQ(copied->size(), size);
    EXPECT_EQ(file_size(copied->file()), size);
    EXPECT_EQ(shell::read_bytes(*copied).value_or(Bytes{1}), bytes);

    // Into a file from its position on, also one opened for appending (which the kernel's copy
    // does not take), and again from the same bytes: every write reads them from their start.
    for (int flags : {O_WRONLY | O_CREAT | O_TRUNC, O_WRONLY | O_APPEND}) {
      const fs::path target = temp.path / "target";
      auto to = shell::open_file(target, flags, 0600);
      ASSERT_TRUE(to);
      ASSERT_TRUE(shell::write_all(*to, std::string_view("xy")));
      ASSERT_TRUE(shell::write_all(*to, *copied));
      ASSERT_TRUE(shell::write_all(*to, *copied));
      ASSERT_TRUE(to->close());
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
  const int copy = ::dup(memory->get());
  ASSERT_GE(copy, 0);
  const shell::FileBytes held(shell::Fd(copy), bytes.size());
  // Whoever else holds the file cuts it short after it was handed on.
  ASSERT_EQ(::ftruncate(memory->get(), 4096), 0);

  auto read = shell::read_bytes(held);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, shell::k_bytes_cut_short);
  for (int flags : {O_WRONLY | O_CREAT | O_TRUNC, O_WRONLY | O_CREAT | O_APPEND}) {
    auto to = shell::open_file(temp.path / "target", flags, 0600);
    ASSERT_TRUE(to);
    auto written = shell::write_all(*to, held);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, shell::k_bytes_cut_short);
  }
}

TEST(MemoryFile, AFileThatChangesWhileItIsCopiedGivesWhatWasReadAndNothingElse) {
  // A file that says it is empty yet has bytes: its memory file is as long as what came.
  auto proc = shell::open_file("/proc/self/status", O_RDONLY);
  ASSERT_TRUE(proc);
  auto status = shell::memory_file_from(*proc);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_GT(status->size(), 0u);
  EXPECT_EQ(file_size(status->file()), status->size());
  EXPECT_TRUE(text_of(shell::read_bytes(*status).value_or(Bytes{})).starts_with("Name:"));

  // A file that grows while it is copied: every copy is a whole prefix of what the file came to
  // hold, exactly as long as its memory file.
  shell::testing::TempDir temp("memory-file-growing");
  const fs::path path = temp.path / "growing";
  constexpr std::size_t k_step = 64 * 1024 + 3;
  constexpr std::size_t k_most = 96 * k_step;
  shell::testing::write_file(path, text_of(pattern(k_step)));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    auto fd = shell::open_file(path, O_WRONLY);
    ASSERT_TRUE(fd);
    std::size_t size = k_step;
    while (!stop && size < k_most) {
      const Bytes more = pattern(k_step, size);
      ASSERT_EQ(::pwrite(fd->get(), more.data(), more.size(), static_cast<off_t>(size)),
                static_cast<ssize_t>(more.size()));
      size += more.size();
    }
  });
  const Bytes whole = pattern(k_most);
  for (int i = 0; i < 50; ++i) {
    auto from = shell::open_file(path, O_RDONLY);
    ASSERT_TRUE(from);
    auto copied = shell::memory_file_from(*from);
    ASSERT_TRUE(copied) << copied.error().message;
    ASSERT_EQ(file_size(copied->file()), copied->size());
    ASSERT_GE(copied->size(), k_step);
    auto read = shell::read_bytes(*copied);
    ASSERT_TRUE(read);
    ASSERT_TRUE(std::equal(read->begin(), read->end(), whole.begin())) << "copy " << i;
  }
  stop = true;
  writer.join();
}

}  // namespace
