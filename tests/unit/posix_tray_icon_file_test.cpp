// Tray icon files as the desktop backend writes them for the tray host: a private folder, a new
// name for every icon, the file gone when the icon is let go of, and never a file written through
// a link that a page put in place of a folder it can reach.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "shell/platform/linux/posix_tray_icon_file.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"

namespace {

namespace stdfs = std::filesystem;
using shell::Bytes;
using shell::TrayIconFolder;
using shell::linux_gtk::write_tray_icon_file;

Bytes png(std::uint8_t last) { return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', last}; }
std::string png_text(std::uint8_t last) { return std::string("\x89PNG\r\n\x1a\n", 8) + char(last); }

mode_t mode_of(const stdfs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

class TrayIconFiles : public ::testing::Test {
 protected:
  shell::testing::TempDir home_{"tray-icon-files"};
  const stdfs::path cache_ = home_.path / "cache/io.vantreck.pelsor";
  const TrayIconFolder default_{cache_, "tray-icons"};
};

TEST_F(TrayIconFiles, EachIconIsANewFileInAPrivateFolderRemovedWhenLetGo) {
  auto first = write_tray_icon_file(png(1), default_);
  ASSERT_TRUE(first) << first.error().message;
  const stdfs::path path = (*first)->path();
  EXPECT_EQ(path.parent_path(), cache_ / "tray-icons");
  EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("tray-icon-[0-9a-f]{16}\\.png"))) << path;
  EXPECT_EQ(shell::testing::read_file(path), png_text(1));
  EXPECT_EQ(mode_of(cache_ / "tray-icons"), 0700u) << "icon files are the user's own";
  EXPECT_EQ(mode_of(path), 0600u);

  // The same bytes again: another name, which a host that caches icons by name shows anew.
  auto second = write_tray_icon_file(png(1), default_);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_NE((*second)->path(), path);
  first->reset();
  EXPECT_FALSE(stdfs::exists(path));
  EXPECT_TRUE(stdfs::exists((*second)->path()));

  // Removed where its folder has gone since, and nothing else of that name.
  const stdfs::path kept = (*second)->path();
  stdfs::rename(cache_ / "tray-icons", cache_ / "moved");
  shell::testing::write_file(kept, "another file under the old name");
  second->reset();
  EXPECT_FALSE(stdfs::exists(cache_ / "moved" / kept.filename()));
  EXPECT_TRUE(stdfs::exists(kept));

  // A folder a page chose: the application's own folder itself, or one below it.
  for (const TrayIconFolder& folder : {TrayIconFolder{cache_, ""}, TrayIconFolder{cache_, "mine/icons"}}) {
    auto made = write_tray_icon_file(png(2), folder);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ((*made)->path().parent_path(), folder.path());
    EXPECT_EQ(shell::testing::read_file((*made)->path()), png_text(2));
  }
  EXPECT_EQ(mode_of(cache_ / "mine/icons"), 0700u);
}

TEST_F(TrayIconFiles, AreNeverWrittenThroughALinkPutInAFoldersPlace) {
  const stdfs::path elsewhere = home_.path / "elsewhere";
  stdfs::create_directories(elsewhere / "icons");
  auto first = write_tray_icon_file(png(1), default_);
  ASSERT_TRUE(first) << first.error().message;

  // The default folder swapped for a link.
  stdfs::rename(cache_ / "tray-icons", home_.path / "moved");
  stdfs::create_directory_symlink(elsewhere, cache_ / "tray-icons");
  const std::string refused = "failed to write the tray icon ";
  auto through_link = write_tray_icon_file(png(2), default_);
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().message,
            refused + (cache_ / "tray-icons").string() + ": Not a directory (os error 20)");

  // A folder a page chose, and a folder above it inside the application's own.
  const TrayIconFolder chosen{cache_, "mine/icons"};
  ASSERT_TRUE(write_tray_icon_file(png(3), chosen));
  stdfs::remove_all(cache_ / "mine/icons");
  stdfs::create_directory_symlink(elsewhere / "icons", cache_ / "mine/icons");
  auto last = write_tray_icon_file(png(4), chosen);
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().message.rfind(refused + chosen.path().string() + ": ", 0), 0u) << last.error().message;
  stdfs::remove(cache_ / "mine/icons");
  stdfs::rename(cache_ / "mine", cache_ / "mine-moved");
  stdfs::create_directory_symlink(elsewhere, cache_ / "mine");
  auto above = write_tray_icon_file(png(5), chosen);
  ASSERT_FALSE(above);
  EXPECT_EQ(above.error().message.rfind(refused + chosen.path().string() + ": ", 0), 0u) << above.error().message;

  EXPECT_TRUE(stdfs::is_empty(elsewhere / "icons"));
  EXPECT_EQ(std::distance(stdfs::directory_iterator(elsewhere), {}), 1) << "only the folder made before";
}

}  // namespace
