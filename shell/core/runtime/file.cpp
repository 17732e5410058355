#include "shell/core/runtime/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "shell/core/base/os_error.h"

namespace shell {

namespace {

std::unexpected<FileError> os_failure(FileError::Step step, int code) {
  return std::unexpected(FileError{{os_error_text(code)}, code, step});
}

FileResult<void> write_bytes(const Fd& fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd.get(), data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_failure(FileError::Step::write, errno);
    }
    if (written == 0) return std::unexpected(FileError{{std::string(k_write_zero)}, 0, FileError::Step::write});
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

FileResult<void> sync(const Fd& fd) {
  if (::fsync(fd.get()) != 0) return os_failure(FileError::Step::sync, errno);
  return {};
}

// Removes the file it names unless released.
class RemoveOnFailure {
 public:
  explicit RemoveOnFailure(std::string path) : path_(std::move(path)) {}
  RemoveOnFailure(const RemoveOnFailure&) = delete;
  RemoveOnFailure& operator=(const RemoveOnFailure&) = delete;
  ~RemoveOnFailure() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  void release() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace

Fd::Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::release() { return std::exchange(fd_, -1); }

FileResult<void> Fd::close() {
  if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) return os_failure(FileError::Step::close, errno);
  return {};
}

FileResult<Fd> open_file(const std::filesystem::path& path, int flags, mode_t mode) {
  Fd fd(::open(path.c_str(), flags | O_CLOEXEC, mode));
  if (!fd.is_open()) return os_failure(FileError::Step::open, errno);
  return fd;
}

FileResult<void> write_all(const Fd& fd, std::string_view bytes) {
  return write_bytes(fd, bytes.data(), bytes.size());
}

FileResult<void> write_all(const Fd& fd, std::span<const std::uint8_t> bytes) {
  return write_bytes(fd, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

FileResult<std::string> read_all(const Fd& fd) {
  constexpr std::size_t k_chunk = 64 * 1024;
  std::string bytes;
  // A regular file says how much there is; files under /proc say 0 and are read in chunks.
  struct stat status{};
  if (::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
  }
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(std::max(bytes.size() * 2, k_chunk));
    const ssize_t got = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_failure(FileError::Step::read, errno);
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  bytes.resize(used);
  return bytes;
}

FileResult<std::string> read_file(const std::filesystem::path& path) {
  auto fd = open_file(path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  return read_all(*fd);
}

FileResult<void> create_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return os_failure(FileError::Step::create, error.value());
  return {};
}

FileResult<void> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  std::string temporary = path.native() + ".XXXXXX";
  Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.is_open()) return os_failure(FileError::Step::open, errno);
  RemoveOnFailure remove(temporary);

  if (auto written = write_all(fd, bytes); !written) return written;
  // On disk before the rename, so that a crash leaves the old file or the new one, never a torn one.
  if (auto synced = sync(fd); !synced) return synced;
  if (auto closed = fd.close(); !closed) return closed;
  if (::rename(temporary.c_str(), path.c_str()) != 0) return os_failure(FileError::Step::rename, errno);
  remove.release();

  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  auto folder_fd = open_file(folder, O_RDONLY | O_DIRECTORY);
  if (!folder_fd) return std::unexpected(folder_fd.error());
  return sync(*folder_fd);
}

}  // namespace shell
