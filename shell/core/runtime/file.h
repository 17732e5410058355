#pragma once

// Files through descriptors: an owned descriptor, whole reads and writes that the system may cut
// short or interrupt, and replacing a file as a whole. Failures carry the system's error number
// beside the text that callers pass on.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "shell/core/base/error.h"

namespace shell {

// An Error whose text is os_error_text(code), or the layer's own text when the system reported
// nothing (code 0). `step` tells callers that word their own messages which call failed.
struct FileError : Error {
  enum class Step { create, open, read, write, sync, close, rename };
  int code = 0;
  Step step = Step::open;
};

template <class T>
using FileResult = std::expected<T, FileError>;

// Text of a write that made no progress although bytes were left.
inline constexpr std::string_view k_write_zero = "failed to write whole buffer";

// An open descriptor, closed exactly once: by close() or else by the destructor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept;
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release();
  // Closes now, so that a delayed write error is seen. An interrupted close counts as closed:
  // the descriptor is gone either way on this system.
  FileResult<void> close();

 private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC added.
// Creates the folder and every missing folder above it; an existing folder is success.
FileResult<void> create_folders(const std::filesystem::path& folder);

FileResult<Fd> open_file(const std::filesystem::path& path, int flags, mode_t mode = 0);

// Writes every byte, resuming after interruptions and short writes.
FileResult<void> write_all(const Fd& fd, std::string_view bytes);
FileResult<void> write_all(const Fd& fd, std::span<const std::uint8_t> bytes);

// Reads from the descriptor's position to the end.
FileResult<std::string> read_all(const Fd& fd);
FileResult<std::string> read_file(const std::filesystem::path& path);

// Replaces the file as a whole or not at all: the bytes go to a new file beside it (readable and
// writable by its owner only), which reaches the disk before it is renamed over the old one; the
// folder is then synced so that the rename lasts too. On failure before the rename the old file
// is untouched and the new one removed.
FileResult<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace shell
