/*
 * Builds, once per process, a private XDG desktop inside a temporary folder. A shell script
 * handler appends each address it is started with to a log. A desktop entry registers that script
 * for one URL scheme and for folders, and a mimeapps.list makes it the default for both. The four
 * XDG variables are then pointed at the folder. `wait_for_lines` polls that log until the
 * handler's writes show up.
 */
#include "tests/support/recording_desktop.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "tests/support/files.h"

namespace pelsor::testing {

namespace fs = std::filesystem;

namespace {

// The desktop's folder, removed when the test program ends normally.
fs::path& desktop_root() {
  // Stays empty until the first `recording_desktop` call stores the folder here; `remove_desktop`
  // reads it at exit.
  static fs::path root;
  return root;
}

void remove_desktop() {
  std::error_code ignored;
  // Uses the error_code overload so a failed removal at exit is ignored rather than thrown.
  fs::remove_all(desktop_root(), ignored);
}

}  // namespace

std::vector<std::string> RecordingDesktop::wait_for_lines(std::size_t count) const {
  std::vector<std::string> lines;
  // Each pass rereads the whole log, up to 500 passes 10 ms apart (about five seconds); on timeout
  // it returns whatever lines exist, possibly fewer than `count`.
  for (int i = 0; i < 500; ++i) {
    lines.clear();
    std::istringstream text(shell::testing::read_file(log));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return lines;
}

const RecordingDesktop& recording_desktop(const std::string& scheme) {
  // A function-local static, so the lambda runs only on the first call; the `scheme` of later
  // calls is never used.
  static const RecordingDesktop desktop = [&] {
    // The process id keeps concurrent test processes apart; any leftover folder with the same name
    // is removed first.
    fs::path root = fs::temp_directory_path() / ("pelsor-desktop-" + std::to_string(::getpid()));
    fs::remove_all(root);
    desktop_root() = root;
    // Registered only after the root is stored, so the exit callback removes this folder, and only
    // on normal exit.
    std::atexit(remove_desktop);
    RecordingDesktop made{root, root / "opened.log"};
    fs::path handler = root / "bin" / "record-address";
    // One short write per address, so a reader never sees half a line.
    shell::testing::write_file(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + made.log.string() + "'\n");
    // Replaces the mode with read, write and execute for the owner only, so the script can be
    // started.
    fs::permissions(handler, fs::perms::owner_all);
    // `%u` in Exec hands the address to the script as `$1`.
    shell::testing::write_file(root / "system-data" / "applications" / "pelsor-record.desktop",
                               "[Desktop Entry]\nType=Application\nName=Record\nExec=" + handler.string() +
                                   " %u\nMimeType=x-scheme-handler/" + scheme + ";inode/directory;\nNoDisplay=true\n");
    shell::testing::write_file(root / "config" / "mimeapps.list",
                               "[Default Applications]\nx-scheme-handler/" + scheme +
                                   "=pelsor-record.desktop\ninode/directory=pelsor-record.desktop\n");
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "system-data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root / "system-config").c_str(), 1);
    return made;
  }();
  return desktop;
}

}  // namespace pelsor::testing
