// The fs plug-in's open files, line readers and watchers as a page of the program uses them
// (through the program's own access grants): what they cost, what they tell, and that they go
// with the page.

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "shell/plugins/fs/fs_plugin.h"
#include "shell/plugins/resources/resources_plugin.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_backend.h"
#include "tests/unit/fs_plugin_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
// From the address sanitizer's runtime (its header does not come with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)
// The largest single allocation since the last reset, seen through the sanitizer's hooks.
std::atomic<std::size_t> g_largest{0};
// Raises g_largest to size with a compare-and-swap loop; compare_exchange_weak reloads seen when
// another thread got there first, and the loop stops once seen is at least size.
void on_malloc(const volatile void*, std::size_t size) {
  std::size_t seen = g_largest.load();
  while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
  }
}
// The hook interface needs a free hook as well, but there is nothing to track.
void on_free(const volatile void*) {}
#endif

// The inotify instances this process holds.
int inotify_instances() {
  // Counts entries in /proc/self/fd whose link text is anon_inode:inotify; a descriptor that
  // closes during the scan reads as an error with an empty path and is skipped.
  int count = 0;
  for (const auto& entry : stdfs::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    if (stdfs::read_symlink(entry.path(), ignored).string() == "anon_inode:inotify") ++count;
  }
  return count;
}

class FsPageResources : public pelsor::testing::FsPluginFixture {
 protected:
  FsPageResources() : FsPluginFixture("fs-page-resources") {}
  void SetUp() override {
    // Set before the fixture's SetUp, which starts the page, so the page sees this variable.
    env_.set("XDG_DOWNLOAD_DIR", (home_.path / "Downloads").string());
    FsPluginFixture::SetUp();
  }

  // The messages channel `id` of the main page got so far.
  std::vector<Json> events(std::uint64_t id) {
    // Pumps for 20 ms with a condition that never holds, so that queued events arrive before the
    // messages are collected.
    backend_->pump_until([] { return false; }, 20ms);
    std::vector<Json> seen;
    for (const auto& message : backend_->channel_messages()) {
      // Keeps only the main webview's messages on this channel that carry a value.
      if (message.webview == "main" && message.channel == id && message.value) seen.push_back(*message.value);
    }
    return seen;
  }
  bool wait_for_event(std::uint64_t id, const Json& event) {
    return backend_->pump_until(
        [&] {
          for (const auto& message : backend_->channel_messages()) {
            // Unlike events, a message from any webview counts here; false comes back if 5 s pass
            // without it.
            if (message.channel == id && message.value == event) return true;
          }
          return false;
        },
        5s);
  }
  // onEvent names the channel by number after the __CHANNEL__ prefix, and window picks the webview
  // that makes the call.
  Json watch(const Json& paths, std::uint64_t channel, bool recursive = false, const std::string& window = "main") {
    return ok("watch",
              {{"paths", paths},
               {"onEvent", "__CHANNEL__:" + std::to_string(channel)},
               {"options", {{"recursive", recursive}}}},
              window);
  }
  std::string watch_error(const Json& paths, std::uint64_t channel, const std::string& window = "main") {
    return error("watch", {{"paths", paths}, {"onEvent", "__CHANNEL__:" + std::to_string(channel)}}, window);
  }
};

TEST_F(FsPageResources, AReadTakesMemoryForWhatTheFileGivesNotForWhatThePageAsked) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "allocations are seen through the address sanitizer's hooks";
#else
  // static installs the hooks once per process, and every run still checks that the install
  // succeeded.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
  ASSERT_TRUE(installed);
  shell::testing::write_file(data_ / "empty", "");
  shell::testing::write_file(data_ / "three", std::string(3 * 1024 * 1024 + 5, 'x'));
  const Json empty = ok("open", {{"path", at("empty")}});
  const Json three = ok("open", {{"path", at("three")}});

  // Reset just before the read, so a 256 MiB buffer set aside for the empty file would push
  // g_largest far past the 16 MiB bound.
  g_largest = 0;
  auto answer = received(send("read", {{"rid", empty}, {"len", 256 * 1024 * 1024}}));
  ASSERT_TRUE(answer.ok);
  EXPECT_TRUE(std::get<shell::Bytes>(answer.body).empty());
  EXPECT_LT(g_largest.load(), 16u * 1024 * 1024) << "a read of an empty file set aside what the page asked for";

  // A read longer than one step still gives all the file has, up to `len`.
  answer = received(send("read", {{"rid", three}, {"len", 4294967295u}}));
  // len was 4294967295, the largest 32-bit value, yet the answer holds exactly the 3 MiB + 5 bytes
  // the file has.
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(std::get<shell::Bytes>(answer.body).size(), 3u * 1024 * 1024 + 5);
  answer = received(send("read", {{"rid", three}, {"len", 10}}));
  // The file is now at its end, so a further read gives no bytes.
  EXPECT_TRUE(std::get<shell::Bytes>(answer.body).empty());
#endif
}

TEST_F(FsPageResources, LinesAreCappedAndEachByteIsSearchedOnce) {
  // A line whose "\r\n" straddles two reads, a long line below the cap, then one above it.
  const std::string straddling(64 * 1024 - 1, 's');
  const std::string long_line(3 * 1024 * 1024, 'l');
  shell::testing::write_file(data_ / "mixed.txt", straddling + "\r\n" + long_line + "\nshort\n" +
                                                      std::string(5 * 1024 * 1024, 'h') + "\nafter");
  shell::testing::write_file(data_ / "one-line.txt", std::string(6 * 1024 * 1024, 'o'));
  // 4194304 is 4 MiB: the 3 MiB line fits under it, and the 5 MiB and 6 MiB lines do not.
  const std::string too_long = "a line is longer than 4194304 bytes";

  const Json mixed = ok("read_text_file_lines", {{"path", at("mixed.txt")}});
  std::vector<std::string> lines;
  std::string failure;
  // At most ten calls, stopping at the first failure, which the 5 MiB line must cause before done
  // turns true.
  for (int call_count = 0; call_count < 10 && failure.empty(); ++call_count) {
    auto answer = call("read_text_file_lines_next", {{"rid", mixed}});
    const Json& body = answer.value;
    if (!answer.ok) {
      failure = body.get<std::string>();
      break;
    }
    for (const auto& line : body["lines"]) lines.push_back(line.get<std::string>());
    ASSERT_FALSE(body["done"].get<bool>()) << "the line over the cap comes before the end";
  }
  EXPECT_EQ(lines, (std::vector<std::string>{straddling, long_line, "short"}));
  EXPECT_EQ(failure, "failed to read " + at("mixed.txt") + ": " + too_long);
  // A call after the failure repeats the same error rather than going on to "after".
  EXPECT_EQ(error("read_text_file_lines_next", {{"rid", mixed}}), failure) << "the reader stays failed";

  // A file that is one 6 MiB line with no newline fails on its first call.
  const Json one = ok("read_text_file_lines", {{"path", at("one-line.txt")}});
  EXPECT_EQ(error("read_text_file_lines_next", {{"rid", one}}),
            "failed to read " + at("one-line.txt") + ": " + too_long);
}

TEST_F(FsPageResources, SeekAndFtruncateSayWhatWasWrong) {
  shell::testing::write_file(data_ / "h.bin", "12345");
  const Json reading = ok("open", {{"path", at("h.bin")}});
  // whence 0 counts from the start and 2 from the end: -1 from the start and -6 from the end of 5
  // bytes both fall before 0, while -2 from the end lands at 3.
  EXPECT_EQ(error("seek", {{"rid", reading}, {"offset", -1}, {"whence", 0}}),
            "failed to seek: the position would lie before the start of the file");
  EXPECT_EQ(error("seek", {{"rid", reading}, {"offset", -6}, {"whence", 2}}),
            "failed to seek: the position would lie before the start of the file");
  // 2^63 does not fit a signed 64-bit offset, so it is refused while the arguments are parsed.
  EXPECT_EQ(error("seek", {{"rid", reading}, {"offset", 9223372036854775808u}, {"whence", 0}}),
            "invalid args `offset` for command `seek`: expected an integer");
  EXPECT_EQ(ok("seek", {{"rid", reading}, {"offset", -2}, {"whence", 2}}), 3);
  // The first handle was opened for reading only, so truncation is refused with its own message.
  EXPECT_EQ(error("ftruncate", {{"rid", reading}, {"len", 1}}),
            "failed to truncate: the file was opened for reading only");

  const Json writing = ok("open", {{"path", at("h.bin")}, {"options", {{"read", true}, {"write", true}}}});
  // The same 2^63 is refused for len, and the message names the largest value allowed.
  EXPECT_EQ(error("ftruncate", {{"rid", writing}, {"len", 9223372036854775808u}}),
            "invalid args `len` for command `ftruncate`: the length must be at most 9223372036854775807");
  // Truncating to 2 keeps "12" of "12345".
  EXPECT_EQ(ok("ftruncate", {{"rid", writing}, {"len", 2}}), nullptr);
  EXPECT_EQ(shell::testing::read_file(data_ / "h.bin"), "12");
}

TEST_F(FsPageResources, AnErrorEchoesOnlyTheStartOfAHugeValue) {
  const std::string huge(1024 * 1024, 'z');
  // A 1 MiB baseDir of 'z' makes an invalid-argument error, whose echo of the value is cut short.
  const std::string text = error("read_file", {{"path", "a"}, {"options", {{"baseDir", huge}}}});
  EXPECT_LT(text.size(), 600u);
  EXPECT_TRUE(text.starts_with("invalid args `options` for command `read_file`: unknown base directory \"zzz")) << text;
  // 1048578 is the 1048576 'z' bytes plus the two quote marks around them.
  EXPECT_TRUE(text.ends_with("zzz... (1048578 bytes in all)")) << text.substr(text.size() - 80);

  // A path of 1 MiB + 1 bytes is over the 4095-byte limit.
  EXPECT_EQ(error("read_file", {{"path", "/" + huge}}),
            "invalid args `path` for command `read_file`: the path is longer than 4095 bytes");
}

TEST_F(FsPageResources, AWatchedFolderThatMovesAwayIsToldOnceAndThenNoMore) {
  shell::testing::TempDir outside("fs-page-resources-outside");
  stdfs::create_directories(data_ / "w/sub");
  stdfs::create_directories(data_ / "tree/a/deep");
  // Two recursive watchers: channel 5 watches a folder that is moved out of scope, and channel 6
  // watches a tree where a folder is renamed.
  const Json moving = watch(Json::array({at("w")}), 5, /*recursive=*/true);
  const Json tree = watch(Json::array({at("tree")}), 6, /*recursive=*/true);

  // Moved out of the scope: files made at the new place are none of the page's business.
  stdfs::rename(data_ / "w", outside.path / "w");
  // Moving the folder out is told as a remove of its old path.
  ASSERT_TRUE(wait_for_event(5, Json{{"kind", "remove"}, {"paths", {at("w")}}}));
  // Files written at the new place must bring no event on channel 5.
  shell::testing::write_file(outside.path / "w/new.txt", "x");
  shell::testing::write_file(outside.path / "w/sub/new.txt", "x");

  // Moved inside the watched tree: a rename, and the folder is watched at its new place.
  stdfs::rename(data_ / "tree/a", data_ / "tree/b");
  shell::testing::write_file(data_ / "tree/b/deep/x.txt", "x");
  // A create under the renamed folder shows that its subfolders are watched at their new place.
  ASSERT_TRUE(wait_for_event(6, Json{{"kind", "create"}, {"paths", {at("tree/b/deep/x.txt")}}}));
  // 300 ms more pumping lets late events arrive before the checks below.
  backend_->pump_until([] { return false; }, 300ms);

  // Channel 5 got only the one remove, nothing for the files made outside.
  EXPECT_EQ(events(5), (std::vector<Json>{Json{{"kind", "remove"}, {"paths", {at("w")}}}}));
  for (const Json& event : events(6)) {
    EXPECT_NE(event, (Json{{"kind", "remove"}, {"paths", {at("tree/b")}}})) << "the folder is there";
  }
  EXPECT_EQ(ok("unwatch", {{"rid", moving}}), nullptr);
  EXPECT_EQ(ok("unwatch", {{"rid", tree}}), nullptr);
}

TEST_F(FsPageResources, AWebviewKeepsAFewWatchersAndThePageTakesThemAndItsFilesAlong) {
  const int before = inotify_instances();
  EXPECT_EQ(watch_error(Json::array(), 1), "invalid args `paths` for command `watch`: the list of paths is empty");
  EXPECT_EQ(watch_error(Json::array({at("missing")}), 1),
            "failed to watch " + at("missing") + ": No such file or directory (os error 2)");

  std::vector<Json> rids;
  rids.reserve(16);
  // Sixteen watchers fill the main webview's quota, so the next one is refused.
  for (int i = 0; i < 16; ++i) rids.push_back(watch(Json::array({data_.string()}), 1));
  EXPECT_EQ(watch_error(Json::array({data_.string()}), 1),
            "failed to watch " + data_.string() + ": the page keeps 16 watchers already, the most it may");
  // The other webview still gets a watcher while main is full.
  watch(Json::array({data_.string()}), 1, false, "other");  // another webview counts its own
  EXPECT_EQ(ok("unwatch", {{"rid", rids.back()}}), nullptr);
  // Freeing one slot lets a new watcher in.
  rids.back() = watch(Json::array({data_.string()}), 1);
  // 16 for main plus 1 for other: each watcher holds its own inotify instance.
  EXPECT_EQ(inotify_instances(), before + 17);

  shell::testing::write_file(data_ / "f.txt", "abc");
  const Json file = ok("open", {{"path", at("f.txt")}});
  const Json lines = ok("read_text_file_lines", {{"path", at("f.txt")}});

  // Navigating main drops its old page's watchers, open file and line reader.
  backend_->navigate("main");
  EXPECT_EQ(inotify_instances(), before + 1) << "the old page's watchers are gone; the other webview's stays";
  EXPECT_EQ(app_->resources("main")->size(), 0u);
  // Ids from the old page are now invalid.
  EXPECT_EQ(error("read", {{"rid", file}, {"len", 3}}), "The resource id " + file.dump() + " is invalid.");
  EXPECT_EQ(error("read_text_file_lines_next", {{"rid", lines}}), "The resource id " + lines.dump() + " is invalid.");
  EXPECT_EQ(error("unwatch", {{"rid", rids[0]}}), "The resource id " + rids[0].dump() + " is invalid.");
  // The new page starts with an empty quota, so 16 watchers fit again.
  for (int i = 0; i < 16; ++i) watch(Json::array({data_.string()}), 2);
  EXPECT_EQ(app_->resources("main")->size(), 16u);
}

}  // namespace
