// The fs plug-in's whole-file writes and copies as a page of the program sends them (through the
// program's own grants and scope), on the display-less backend: what replaces a file, with which
// permissions, and what is refused.

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "shell/core/app/app.h"
#include "shell/plugins/fs/fs_plugin.h"
#include "src/context/create_context.h"
#include "tests/support/files.h"
#include "tests/support/page_caller.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_backend.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using shell::testing::read_file;
using shell::testing::write_file;

using shell::testing::Answer;
using shell::testing::error;

// The answer that every successful write or copy in these tests is compared against.
const Answer k_done{true, nullptr};

// Takes the calling thread's power to ignore file permissions away while it lives (threads started
// meanwhile, the application's workers among them, inherit that), so that the tests see what an
// ordinary user's program sees when they run as root: refusals, and no linking of a descriptor.
class WithoutPermissionOverride {
 public:
  // Reads the thread's capabilities with the version 3 header, which uses two data words per set
  // (one for capabilities 0 to 31, one for 32 to 63). Both words are kept in saved_ so the
  // destructor can put them back unchanged.
  WithoutPermissionOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    ::syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    // All three capabilities are numbered below 32, so only word 0 needs clearing. Only the
    // effective set is lowered; the permitted set still holds them, which is what lets the
    // destructor raise them again.
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    ::syscall(SYS_capset, &header_, lowered);
  }
  // Restores the saved sets. This works only because the constructor left the permitted set
  // untouched.
  ~WithoutPermissionOverride() { ::syscall(SYS_capset, &header_, saved_); }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
};

// lstat reports a symlink's own mode rather than its target's. The 07777 mask keeps the
// permission, setuid, setgid and sticky bits and drops the file type. If lstat fails, the
// zero-initialised status yields 0.
mode_t mode_of(const fs::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Sorted, so a comparison does not depend on the order the directory lists its entries in.
  std::ranges::sort(names);
  return names;
}

class FsWrites : public ::testing::Test, protected shell::testing::PageCaller {
 protected:
  void SetUp() override {
    // HOME and XDG_DATA_HOME are pointed into the temporary directory before the app is built, so
    // the data folder the tests write into lies under it.
    env.set("HOME", temp.path.string()).set("XDG_DATA_HOME", (temp.path / "data").string());
    fs::create_directories(data);
    auto backend = std::make_unique<shell::testing::TestBackend>();
    // The raw pointer is taken before the unique_ptr is moved into the app, so the fixture can
    // still reach the backend afterwards.
    backend_ = backend.get();
    call_through(*backend_, "plugin:fs|");
    shell::Builder builder;
    builder.plugin(shell::fs::init());
    auto app = std::move(builder).build(pelsor::create_context(), std::move(backend));
    ASSERT_TRUE(app) << app.error().message;
    app_ = std::move(*app);
  }

  Answer write_text(const fs::path& path, const std::string& text, Json options = Json::object()) {
    return call("write_text_file", {{"path", path.string()}, {"data", text}, {"options", std::move(options)}});
  }
  Answer copy(const fs::path& from, const fs::path& to) {
    return call("copy_file", {{"fromPath", from.string()}, {"toPath", to.string()}});
  }

  // Declared first, so capabilities are lowered before the temporary directory, the environment
  // and the app's threads exist. Members are destroyed in reverse order, so they are restored only
  // after the app is gone.
  WithoutPermissionOverride as_a_user;
  shell::testing::TempDir temp{"fs-writes"};
  shell::testing::Env env;
  // Must name the folder under the XDG_DATA_HOME set in SetUp; every test's files live here.
  const fs::path data = temp.path / "data" / "io.vantreck.pelsor";
  shell::testing::TestBackend* backend_ = nullptr;
  std::unique_ptr<shell::App> app_;
};

TEST_F(FsWrites, ACopyOntoItselfIsRefusedAndLosesNothing) {
  const fs::path file = data / "thesis.txt";
  write_file(file, "my thesis");
  fs::create_symlink(file, data / "link");
  fs::create_hard_link(file, data / "hard");
  fs::create_directories(data / "sub");
  const std::string same = ": the source and the destination are the same file";
  struct Case {
    fs::path from, to;
  };
  // Five spellings of one file: the same path, a path through sub/.., a symlink in either
  // direction, and a hard link. Each is refused with the same message and leaves the contents
  // intact.
  for (const auto& [from, to] : {Case{file, file}, Case{file, data / "sub" / ".." / "thesis.txt"},
                                 Case{file, data / "link"}, Case{data / "link", file}, Case{file, data / "hard"}}) {
    SCOPED_TRACE(to);
    EXPECT_EQ(copy(from, to), error("failed to copy " + from.string() + " to " + to.string() + same));
    EXPECT_EQ(read_file(file), "my thesis");
  }
  EXPECT_TRUE(fs::is_symlink(data / "link"));
  // Two names, file and hard: the refused copies neither removed nor added a link.
  EXPECT_EQ(fs::hard_link_count(file), 2u);
}

TEST_F(FsWrites, ACopyReplacesTheDestinationWholeWithTheSourcesPermissions) {
  const fs::path source = data / "source.bin";
  // 204803 bytes of a non-repeating pattern; for example, byte 40 is 280 % 253 = 27.
  std::string bytes(200 * 1024 + 3, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 253);
  write_file(source, bytes);
  fs::permissions(source, fs::perms(0666));
  write_file(data / "old.bin", "the old copy");
  // old-elsewhere.bin shares old.bin's inode, so its contents show whether old.bin was rewritten
  // in place or replaced by a new file.
  fs::create_hard_link(data / "old.bin", data / "old-elsewhere.bin");

  // Compared without printing: the bytes are many.
  const auto holds = [](const fs::path& file, const std::string& expected) { return read_file(file) == expected; };
  EXPECT_EQ(copy(source, data / "new.bin"), k_done);
  EXPECT_TRUE(holds(data / "new.bin", bytes));
  EXPECT_EQ(mode_of(data / "new.bin"), 0666u) << "the source's permissions, whatever the umask";
  EXPECT_EQ(copy(source, data / "old.bin"), k_done);
  EXPECT_TRUE(holds(data / "old.bin", bytes));
  EXPECT_TRUE(holds(data / "old-elsewhere.bin", "the old copy")) << "the old file was replaced, not rewritten";

  // A copy cut short (here by a file size limit) leaves the destination as it was.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit lowered = saved;
  // 1024 bytes is far below the 204803-byte source, so the copy must fail partway.
  lowered.rlim_cur = 1024;
  ::setrlimit(RLIMIT_FSIZE, &lowered);
  const Answer cut = copy(source, data / "old-elsewhere.bin");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(cut,
            error("failed to copy to " + (data / "old-elsewhere.bin").string() + ": File too large (os error 27)"));
  EXPECT_TRUE(holds(data / "old-elsewhere.bin", "the old copy"));
  // Only the four expected names remain: the failed copy left no partial or temporary file behind.
  EXPECT_EQ(names_in(data), (std::vector<std::string>{"new.bin", "old-elsewhere.bin", "old.bin", "source.bin"}));
}

TEST_F(FsWrites, AWholeWriteKeepsTheExactPermissionsAndRefusesAFileItMayNotWrite) {
  const fs::path shared = data / "shared.txt";
  write_file(shared, "old");
  fs::permissions(shared, fs::perms(0666));
  EXPECT_EQ(write_text(shared, "new"), k_done);
  EXPECT_EQ(read_file(shared), "new");
  EXPECT_EQ(mode_of(shared), 0666u);
  EXPECT_EQ(write_text(data / "fresh.txt", "x"), k_done);
  EXPECT_EQ(mode_of(data / "fresh.txt"), 0644u);
  // The mode option sets the new file's permissions exactly.
  EXPECT_EQ(write_text(data / "private.txt", "x", {{"mode", 0600u}}), k_done);
  EXPECT_EQ(mode_of(data / "private.txt"), 0600u);

  const fs::path locked = data / "locked.txt";
  write_file(locked, "keep me");
  // A read-only file. Because as_a_user has dropped the override, writing is refused even when the
  // tests run as root.
  fs::permissions(locked, fs::perms(0444));
  const std::string denied = "failed to open " + locked.string() + ": Permission denied (os error 13)";
  EXPECT_EQ(write_text(locked, "overwritten"), error(denied));
  EXPECT_EQ(write_text(locked, "!", {{"append", true}}), error(denied)) << "as an append is refused";
  // A copy onto the locked file fails at the same open, with the same message.
  EXPECT_EQ(copy(shared, locked), error(denied));
  EXPECT_EQ(read_file(locked), "keep me");
  EXPECT_EQ(mode_of(locked), 0444u);
}

TEST_F(FsWrites, AnyNameTheSystemTakesCanBeWrittenWhole) {
  // Lengths up to 255, the usual limit for one name on Linux file systems.
  for (std::size_t length : {1u, 200u, 240u, 255u}) {
    SCOPED_TRACE(length);
    const fs::path file = data / std::string(length, 'n');
    EXPECT_EQ(write_text(file, "first"), k_done);
    EXPECT_EQ(write_text(file, "second"), k_done);
    EXPECT_EQ(read_file(file), "second");
    EXPECT_EQ(copy(file, data / std::string(length, 'c')), k_done);
    EXPECT_EQ(read_file(data / std::string(length, 'c')), "second");
    fs::remove(file);
    fs::remove(data / std::string(length, 'c'));
  }
  EXPECT_TRUE(fs::is_empty(data)) << "no temporary file is left";
}

TEST_F(FsWrites, AnAppendNeverWaitsOnAPipeNorWritesIntoOne) {
  const fs::path pipe = data / "pipe";
  // A FIFO that nobody reads yet.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  // ENXIO is what a non-blocking open for writing of a FIFO with no reader gives, so the answer
  // shows the open did not wait.
  EXPECT_EQ(write_text(pipe, "x", {{"append", true}}),
            error("failed to open " + pipe.string() + ": No such device or address (os error 6)"))
      << "nobody reads it";
  // With a reader the open works, and the pipe is still refused.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(write_text(pipe, "x", {{"append", true}}),
            error("failed to open " + pipe.string() + ": not a regular file"));
  char byte = 0;
  // A non-blocking read of an empty FIFO returns 0 or -1, never a byte, so any positive result
  // means data was written.
  EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing was written into it";
  ::close(reader);
}

}  // namespace
