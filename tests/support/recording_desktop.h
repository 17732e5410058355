#pragma once

// A private desktop for tests that hand addresses to the system's default programs: XDG folders in
// a temporary folder, with one program registered for a URL scheme and for folders that appends
// every address it is started with to a log. Set it up before the first call into the desktop library, which reads
// the XDG folders only once; the program's entry sits in the system data folders, so tests may
// point the user's data folder elsewhere afterwards.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace pelsor::testing {

struct RecordingDesktop {
  std::filesystem::path root;
  std::filesystem::path log;

  // The log's lines once it holds `count` of them (waits up to five seconds).
  std::vector<std::string> wait_for_lines(std::size_t count) const;
};

// Made once per process, for `scheme` ("https", "x-pelsor-test", …); later calls return the same
// desktop whatever scheme they name.
const RecordingDesktop& recording_desktop(const std::string& scheme);

}  // namespace pelsor::testing
