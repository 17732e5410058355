// The opener's native service hands an address to the desktop's default program for its scheme.
// The tests give the process a desktop of its own (XDG folders in a temporary folder) with one
// program registered for a test scheme, which records the address it is started with.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "shell/plugins/opener/default_handler.h"

namespace {

namespace fs = std::filesystem;

struct Desktop {
  fs::path root;
  fs::path record;
};

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Set up once, before the first call into the desktop library, which reads the XDG folders once.
const Desktop& desktop() {
  static const Desktop d = [] {
    fs::path root = fs::temp_directory_path() / ("pelsor-opener-test-" + std::to_string(::getpid()));
    fs::remove_all(root);
    Desktop made{root, root / "opened.txt"};
    fs::path handler = root / "bin" / "record-address";
    write(handler, "#!/bin/sh\nprintf '%s' \"$1\" > '" + made.record.string() + ".part'\nmv '" +
                       made.record.string() + ".part' '" + made.record.string() + "'\n");
    fs::permissions(handler, fs::perms::owner_all);
    write(root / "data" / "applications" / "pelsor-record.desktop",
          "[Desktop Entry]\nType=Application\nName=Record\nExec=" + handler.string() +
              " %u\nMimeType=x-scheme-handler/x-pelsor-test;\nNoDisplay=true\n");
    write(root / "config" / "mimeapps.list",
          "[Default Applications]\nx-scheme-handler/x-pelsor-test=pelsor-record.desktop\n");
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "system-data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root / "system-config").c_str(), 1);
    return made;
  }();
  return d;
}

std::optional<std::string> wait_for_record(const fs::path& path) {
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(path)) {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      return text.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

TEST(OpenWithDefaultHandler, StartsTheProgramRegisteredForTheScheme) {
  const Desktop& d = desktop();
  fs::remove(d.record);
  auto opened = shell::opener::open_with_default_handler("x-pelsor-test://article/42?x=1");
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(wait_for_record(d.record), "x-pelsor-test://article/42?x=1");
}

TEST(OpenWithDefaultHandler, AnAddressNoProgramTakesFailsWithTheSystemsText) {
  desktop();
  auto opened = shell::opener::open_with_default_handler("x-pelsor-nobody://a");
  ASSERT_FALSE(opened);
  // The desktop library's own words ("Operation not supported" here), passed on unchanged.
  EXPECT_FALSE(opened.error().message.empty());

  auto nul = shell::opener::open_with_default_handler(std::string_view("x-pelsor-test://a\0b", 19));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message, "the address contains a NUL character");
}

}  // namespace
