/*
 * Checks the descriptor and file helpers against a real file system: whole reads and writes,
 * single reads cut by signals, moves of Fd ownership, and errors that carry the failing step, the
 * errno and its text. It also checks that a replacement never leaves a half-written target or a
 * temporary file beside it. Each test works in its own TempDir. FileSizeLimit lowers RLIMIT_FSIZE
 * so that a write fails partway. Replacements run inside its scope, so the limit is restored
 * before the files are read back, and names_in lists a folder sorted so a test can compare its
 * whole contents.
 */
#include "shell/core/runtime/file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using Step = shell::FileError::Step;

// Returns bare file names in sorted order, so a test can assert that nothing but the expected
// names remain, for example no temporary file.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

TEST(File, WholeWritesAndReadsGiveBackEveryByte) {
  shell::testing::TempDir temp("file-round-trip");
  std::string large(300 * 1024 + 7, '\0');
  // i * 31 % 251 repeats only every 251 bytes, so a chunk lost or read twice at a power-of-two
  // boundary would not compare equal.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 % 251);
  // Cases: empty, one text line, 4 bytes holding a NUL and 0xff that a C-string length would cut
  // at 1, and an odd size of 300 KiB + 7.
  for (const std::string& bytes : {std::string(), std::string("one line\n"), std::string("a\0b\xff", 4), large}) {
    SCOPED_TRACE(bytes.size());
    const fs::path written = temp.path / "written";
    auto file = shell::open_file(written, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_TRUE(shell::write_all(*file, bytes));
    ASSERT_TRUE(file->close());
    // value_or("failed") turns an error into a string that no case equals, so a failure shows as a
    // mismatch rather than a crash.
    EXPECT_EQ(shell::read_file(written).value_or("failed"), bytes);

    const fs::path replaced = temp.path / "replaced";
    ASSERT_TRUE(shell::replace_file(replaced, bytes));
    auto reader = shell::open_file(replaced, O_RDONLY);
    ASSERT_TRUE(reader);
    EXPECT_EQ(shell::read_all(*reader).value_or("failed"), bytes);
  }
  // replace_file was given no mode, yet the result has only owner read and write.
  EXPECT_EQ(fs::status(temp.path / "replaced").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // After four rounds only the two target names exist, so no replacement left a temporary behind.
  EXPECT_EQ(names_in(temp.path), (std::vector<std::string>{"replaced", "written"}));

  // Files that report no size still read to their end.
  auto cmdline = shell::read_file("/proc/self/cmdline");
  // /proc files report a size of 0, so a reader that trusted the size would give an empty string;
  // cmdline's arguments each end in a NUL.
  ASSERT_TRUE(cmdline);
  EXPECT_TRUE(cmdline->ends_with('\0'));
}

// A signal that lands while a read waits interrupts it (no SA_RESTART here): the read goes on
// and gives what then arrives, at most what was asked for, and 0 at the end.
TEST(File, ASingleReadResumesAfterAnInterruption) {
  // static lets the capture-less handler, which must convert to a plain function pointer, reach
  // the counter.
  static std::atomic<int> caught{0};
  struct sigaction action {};
  action.sa_handler = [](int) { caught.fetch_add(1); };
  struct sigaction saved {};
  // The previous action is kept and put back after the join, so later code sees SIGUSR1 as before.
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &saved), 0);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // Both pipe ends are owned by Fd, so they close when the test leaves, even on a failed
  // assertion.
  shell::Fd reader(ends[0]);
  shell::Fd writer(ends[1]);

  std::atomic<bool> reading{false};
  // Starts as a success of 0, so a read that never ran would fail the check for 4 bytes.
  shell::FileResult<std::size_t> got = 0;
  char buffer[4] = {};
  std::thread thread([&] {
    reading = true;
    got = shell::read_some(reader, buffer, sizeof buffer);
  });
  while (!reading) std::this_thread::yield();
  // Several signals: the first may come before the read has started waiting.
  while (caught.load() < 10) {
    ::pthread_kill(thread.native_handle(), SIGUSR1);
    // Sends again every 5 ms until the handler has run ten times, so some signal can land while
    // the read is blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Six bytes arrive but the buffer holds four, so the resumed read returns 4 ("abcd") and leaves
  // "ef" in the pipe.
  ASSERT_TRUE(shell::write_all(writer, std::string_view("abcdef")));
  thread.join();
  ::sigaction(SIGUSR1, &saved, nullptr);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, 4u);
  EXPECT_EQ(std::string_view(buffer, 4), "abcd");

  // With the writer closed, the next read drains the 2 bytes left and the one after it sees the
  // end as 0.
  ASSERT_TRUE(writer.close());
  EXPECT_EQ(shell::read_some(reader, buffer, sizeof buffer).value_or(0), 2u);
  EXPECT_EQ(shell::read_some(reader, buffer, sizeof buffer).value_or(9), 0u);
  shell::Fd closed;
  // A default Fd holds no descriptor, and read_some gives EBADF as an error value.
  EXPECT_EQ(shell::read_some(closed, buffer, sizeof buffer).error().code, EBADF);
}

TEST(File, AnOwnedDescriptorIsClosedOnceByItsLastOwner) {
  auto first = shell::open_file("/dev/null", O_RDONLY);
  ASSERT_TRUE(first);
  const int raw = first->get();
  // open_file sets close-on-exec although the caller passed only O_RDONLY.
  EXPECT_NE(::fcntl(raw, F_GETFD) & FD_CLOEXEC, 0);

  shell::Fd moved(std::move(*first));
  // After the move only moved holds raw, so a single owner closes it.
  EXPECT_FALSE(first->is_open());
  EXPECT_EQ(moved.get(), raw);
  shell::Fd assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.get(), raw);
  EXPECT_TRUE(assigned.close());
  // F_GETFD returning -1 shows that close released the descriptor.
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
  static_assert(!std::is_copy_constructible_v<shell::Fd> && !std::is_copy_assignable_v<shell::Fd>);
}

TEST(File, FailuresCarryTheSystemErrorAndTheStepThatFailed) {
  shell::testing::TempDir temp("file-errors");
  fs::create_directories(temp.path / "folder" / "inside");
  fs::create_symlink(temp.path / "elsewhere", temp.path / "link");
  struct Case {
    const char* what;
    std::function<shell::FileResult<void>()> run;
    Step step;
    std::string message;
  };
  // discard drops the success value, so results of several types fit one list of FileResult<void>
  // cases and keep their error.
  const auto discard = [](auto result) -> shell::FileResult<void> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  // Each case names the step that records the failure: a folder opens and fails only at read with
  // EISDIR, while O_NOFOLLOW on a link fails at open with ELOOP.
  const Case cases[] = {
      {"missing file", [&] { return discard(shell::read_file(temp.path / "absent")); }, Step::open,
       "No such file or directory (os error 2)"},
      {"a folder read as a file", [&] { return discard(shell::read_file(temp.path / "folder")); }, Step::read,
       "Is a directory (os error 21)"},
      {"link refused", [&] { return discard(shell::open_file(temp.path / "link", O_WRONLY | O_CREAT | O_NOFOLLOW)); },
       Step::open, "Too many levels of symbolic links (os error 40)"},
      {"full device",
       [&] {
         // /dev/full opens for writing but refuses every write with ENOSPC, so the failure lands
         // at the write step.
         auto full = shell::open_file("/dev/full", O_WRONLY);
         if (!full) return discard(std::move(full));
         return shell::write_all(*full, std::string_view("x"));
       },
       Step::write, "No space left on device (os error 28)"},
      {"replace in a missing folder", [&] { return shell::replace_file(temp.path / "absent" / "file", "x"); },
       Step::open, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = c.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().step, c.step);
    EXPECT_EQ(result.error().message, c.message);
    // code keeps the raw errno beside the formatted text; it is nonzero in every case.
    EXPECT_NE(result.error().code, 0);
    // Callers that speak plain errors receive the same text.
    shell::Result<void> plain = result;
    EXPECT_EQ(plain.error().message, c.message);
  }
}

// Lets files of this process grow to `limit` bytes only; a write beyond fails with EFBIG instead
// of ending the process.
class FileSizeLimit {
 public:
  // Saves the limit and the SIGXFSZ handler, ignores the signal, then lowers only the soft limit,
  // so the hard limit still lets the destructor raise it back.
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    saved_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // Undoes the constructor in reverse order: the limit first, then the signal handler.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, saved_signal_);
  }

 private:
  rlimit saved_{};
  // The SIGXFSZ disposition that signal() returned when the limit was set.
  sighandler_t saved_signal_;
};

TEST(File, AFailedReplacementLeavesTheOldFileAndNoTemporaryOne) {
  shell::testing::TempDir temp("file-replace");
  const fs::path file = temp.path / "state.json";
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::function<shell::FileResult<void>()> replace;
    Step step;
    std::string message;
  };
  const std::string old_text = "old";
  // Two ways to fail after the temporary exists: the target is a folder, so rename fails with
  // EISDIR, or the write stops at 16 of 64 bytes with EFBIG.
  const Case cases[] = {
      {"a folder in the file's place", [&] { fs::create_directories(file / "inside"); },
       [&] { return shell::replace_file(file, "new"); }, Step::rename, "Is a directory (os error 21)"},
      {"a write cut short", [&] { shell::testing::write_file(file, old_text); },
       [&] {
         // The limit lives only inside this lambda, so it is lifted before the old file is read
         // back.
         FileSizeLimit limit(16);
         return shell::replace_file(file, std::string(64, 'n'));
       },
       Step::write, "File too large (os error 27)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's folder or file, so each case starts with only what prepare makes.
    fs::remove_all(file);
    c.prepare();
    auto replaced = c.replace();
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().step, c.step);
    EXPECT_EQ(replaced.error().message, c.message);
    // Either way the old target is intact: the folder still holds inside, or the file still holds
    // "old".
    if (fs::is_directory(file)) {
      EXPECT_TRUE(fs::is_directory(file / "inside"));
    } else {
      EXPECT_EQ(shell::testing::read_file(file), old_text);
    }
    // state.json is the only name, so the temporary was removed on failure.
    EXPECT_EQ(names_in(temp.path), std::vector<std::string>{"state.json"});
  }
}

TEST(File, AFileOpenedToReadOnAnothersWordMustBeARegularFileAndNeverWaits) {
  shell::testing::TempDir temp("file-regular");
  shell::testing::write_file(temp.path / "folder" / "file", "bytes");
  fs::create_symlink(temp.path / "folder" / "file", temp.path / "link");
  fs::create_symlink(temp.path / "folder", temp.path / "folder-link");
  shell::testing::Fifo fifo(temp.path / "fifo");

  auto file = shell::open_regular_no_links(temp.path / "folder" / "file");
  ASSERT_TRUE(file) << file.error().message;
  // The flags must show read-only with O_NONBLOCK cleared, so reads of the opened file block as
  // usual.
  EXPECT_EQ(::fcntl(file->get(), F_GETFL) & (O_NONBLOCK | O_ACCMODE), O_RDONLY) << "reads block again";
  EXPECT_NE(::fcntl(file->get(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(shell::read_all(*file).value_or("failed"), "bytes");

  struct Case {
    const char* what;
    fs::path path;
    int code;
    std::string message;
  };
  // A FIFO or a device gets EINVAL with a fixed text instead of a system message. A folder, a
  // final link, a link among the parent folders or a missing path keep the system's own error, all
  // at the open step.
  const Case cases[] = {
      {"a FIFO without a writer", fifo.path(), EINVAL, "not a regular file"},
      {"a device", "/dev/null", EINVAL, "not a regular file"},
      {"a folder", temp.path / "folder", EISDIR, "Is a directory (os error 21)"},
      {"a link to a file", temp.path / "link", ELOOP, "Too many levels of symbolic links (os error 40)"},
      {"a file through a linked folder", temp.path / "folder-link" / "file", ENOTDIR, "Not a directory (os error 20)"},
      {"nothing", temp.path / "absent", ENOENT, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto opened = shell::open_regular_no_links(c.path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().step, Step::open);
    EXPECT_EQ(opened.error().code, c.code);
    EXPECT_EQ(opened.error().message, c.message);
  }
  // Through the Fifo helper, confirms that none of the opens above waited on the FIFO.
  EXPECT_FALSE(fifo.reader_waited());
}

// Sets the file's modification time `age` back, without following a link.
void age_by(const fs::path& path, std::chrono::seconds age) {
  // Access and modification times both become now minus age, in whole seconds.
  const timespec then{::time(nullptr) - age.count(), 0};
  const timespec times[2] = {then, then};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST(File, AReplacementAtAnOpenFolderTakesAnyNameAndLeavesNoOtherFile) {
  shell::testing::TempDir temp("file-replace-at");
  // O_PATH | O_DIRECTORY gives a handle that serves only for *_at calls, not for reading.
  auto folder = shell::open_no_links(temp.path, O_PATH | O_DIRECTORY);
  ASSERT_TRUE(folder);
  // With umask 022, a masked 0666 becomes a known 0644, which the exact case can be told apart
  // from.
  const mode_t saved_umask = ::umask(022);
  // Both values of unnamed are tried, and 255 is the usual longest file name, so the target name
  // alone can fill it.
  for (bool unnamed : {true, false}) {
    for (std::size_t length : {1u, 240u, 255u}) {
      SCOPED_TRACE(testing::Message() << (unnamed ? "unnamed" : "named") << " " << length);
      const std::string name(length, unnamed ? 'u' : 'n');
      const shell::ReplaceOptions masked{.mode = 0666, .unnamed = unnamed};
      ASSERT_TRUE(shell::replace_file_at(*folder, name, "first", masked));
      EXPECT_EQ(fs::status(temp.path / name).permissions(), fs::perms(0644)) << "the umask applies";
      // exact_mode leaves the file at 0666 despite the umask.
      const shell::ReplaceOptions exact{.mode = 0666, .exact_mode = true, .unnamed = unnamed};
      auto replaced = shell::replace_file_at(*folder, name, "second", exact);
      ASSERT_TRUE(replaced) << replaced.error().message;
      EXPECT_EQ(shell::testing::read_file(temp.path / name), "second");
      EXPECT_EQ(fs::status(temp.path / name).permissions(), fs::perms(0666)) << "exactly as asked";

      // A write cut short leaves the old file and nothing beside it.
      auto cut = [&] {
        // A 4-byte limit is less than the 64 bytes written, so the replacement fails partway while
        // the 6-byte "second" stays as it was.
        FileSizeLimit limit(4);
        return shell::replace_file_at(*folder, name, std::string(64, 'x'), exact);
      }();
      ASSERT_FALSE(cut);
      EXPECT_EQ(cut.error().message, "File too large (os error 27)");
      EXPECT_EQ(shell::testing::read_file(temp.path / name), "second");
      EXPECT_EQ(names_in(temp.path), std::vector<std::string>{name});
      // Removed so the next length starts with an empty folder.
      fs::remove(temp.path / name);
    }
  }
  ::umask(saved_umask);
}

TEST(File, AReplacementRemovesOnlyItsOwnOldLeftovers) {
  shell::testing::TempDir temp("file-leftovers");
  const std::string own_old = ".pelsor-tmp-abcdefghij01";
  const std::string own_fresh = ".pelsor-tmp-abcdefghij02";
  std::vector<std::string> kept = {
      own_fresh,
      ".pelsor-tmp-abcdefghij0",     // one letter short
      ".pelsor-tmp-abcdefghij0123",  // too long
      ".pelsor-tmp-ABCDEFGHIJ01",    // letters of another form
      ".pelsor-tmp-abcdefghij03",    // a folder
      ".pelsor-tmp-abcdefghij04",    // a link
      ".state.json.123456.tmp",      // a name that only looks like a temporary one
      "pelsor-tmp-abcdefghij05",
  };
  // Regular files for every name except kept[4], a folder, and kept[5], a link.
  for (const auto& name : {own_old, own_fresh, kept[1], kept[2], kept[3], kept[6], kept[7]}) {
    shell::testing::write_file(temp.path / name, "left");
  }
  fs::create_directories(temp.path / kept[4]);
  // The link has a temporary-style name, and it is kept because it is a link, not a file.
  fs::create_symlink(temp.path / own_fresh, temp.path / kept[5]);
  for (const auto& name : kept) {
    // own_fresh gets its own age below; every other kept name is set an hour back.
    if (name != own_fresh) age_by(temp.path / name, std::chrono::hours(1));
  }
  // own_old is 30 seconds past k_leftover_age and own_fresh 30 seconds short of it, so only
  // own_old is old enough to remove.
  age_by(temp.path / own_old, shell::k_leftover_age + std::chrono::seconds(30));
  age_by(temp.path / own_fresh, shell::k_leftover_age - std::chrono::seconds(30));

  auto folder = shell::open_no_links(temp.path, O_PATH | O_DIRECTORY);
  ASSERT_TRUE(folder);
  // Replacing state.json also sweeps the folder: afterwards own_old is gone and state.json is
  // added.
  ASSERT_TRUE(shell::replace_file_at(*folder, "state.json", "new"));
  kept.emplace_back("state.json");
  std::ranges::sort(kept);
  EXPECT_EQ(names_in(temp.path), kept);
  // is_temporary_name judges the name alone: the lowercase form matches and the uppercase one does
  // not.
  EXPECT_TRUE(shell::is_temporary_name(own_old));
  EXPECT_FALSE(shell::is_temporary_name(".pelsor-tmp-ABCDEFGHIJ01"));
}

}  // namespace
