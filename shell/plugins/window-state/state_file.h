#pragma once

// The window-state file: one record per window, keyed by the window's label, as a JSON object.
// Sizes and positions are logical pixels.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "shell/core/base/error.h"

namespace shell::window_state {

struct WindowRecord {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  // Where the window was before it was maximized or made fullscreen: where it goes back to.
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  friend bool operator==(const WindowRecord&, const WindowRecord&) = default;
};

using WindowRecords = std::map<std::string, WindowRecord, std::less<>>;

// Fails when the text is not a JSON object. A record that lacks a field or holds a value of the
// wrong type or range is left out; the others are kept.
Result<WindowRecords> parse_records(std::string_view text);
std::string format_records(const WindowRecords& records);

// A file that does not exist holds no records. A file that cannot be read or parsed is an error,
// and so is anything but a regular file (which is never waited for).
Result<WindowRecords> read_records(const std::filesystem::path& file);
// Replaces the file as a whole or not at all: the text goes to a new file in the same folder,
// which is flushed to disk and then renamed over the old one. Creates the folder when needed.
Result<void> write_records(const std::filesystem::path& file, const WindowRecords& records);

}  // namespace shell::window_state
