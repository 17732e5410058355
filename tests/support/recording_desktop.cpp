#include "tests/support/recording_desktop.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace pelsor::testing {

namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The desktop's folder, removed when the test program ends normally.
fs::path& desktop_root() {
  static fs::path root;
  return root;
}

void remove_desktop() {
  std::error_code ignored;
  fs::remove_all(desktop_root(), ignored);
}

}  // namespace

std::vector<std::string> RecordingDesktop::wait_for_lines(std::size_t count) const {
  std::vector<std::string> lines;
  for (int i = 0; i < 500; ++i) {
    lines.clear();
    std::ifstream in(log, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return lines;
}

const RecordingDesktop& recording_desktop(const std::string& scheme) {
  static const RecordingDesktop desktop = [&] {
    fs::path root = fs::temp_directory_path() / ("pelsor-desktop-" + std::to_string(::getpid()));
    fs::remove_all(root);
    desktop_root() = root;
    std::atexit(remove_desktop);
    RecordingDesktop made{root, root / "opened.log"};
    fs::path handler = root / "bin" / "record-address";
    // One short write per address, so a reader never sees half a line.
    write(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + made.log.string() + "'\n");
    fs::permissions(handler, fs::perms::owner_all);
    write(root / "system-data" / "applications" / "pelsor-record.desktop",
          "[Desktop Entry]\nType=Application\nName=Record\nExec=" + handler.string() +
              " %u\nMimeType=x-scheme-handler/" + scheme + ";\nNoDisplay=true\n");
    write(root / "config" / "mimeapps.list",
          "[Default Applications]\nx-scheme-handler/" + scheme + "=pelsor-record.desktop\n");
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "system-data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root / "system-config").c_str(), 1);
    return made;
  }();
  return desktop;
}

}  // namespace pelsor::testing
