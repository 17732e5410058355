/*
 * Creates memory files, fills and seals them, and gives their bytes back either as a buffer or by
 * copying them into another descriptor. sealed_memory_file builds on make_memory_file and
 * write_all, and memory_file_of wraps the sealed descriptor with its length as FileBytes.
 * read_bytes and write_all(FileBytes) read only with pread or sendfile at an offset they keep
 * themselves, so the descriptor that FileBytes copies share never has its position moved. Both
 * fail with k_bytes_cut_short when the file ends before size().
 */
#include "shell/core/runtime/memory_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "shell/core/base/os_error.h"

namespace shell {

namespace {

// The error carries code 0, since no system call failed; only the text and the step tell what
// happened.
std::unexpected<FileError> cut_short(FileError::Step step) {
  return std::unexpected(FileError{{std::string(k_bytes_cut_short)}, 0, step});
}

// One pread(2) of at most `size` bytes at `offset`, resumed after an interruption.
FileResult<std::size_t> read_at(const Fd& fd, void* data, std::size_t size, std::size_t offset) {
  // Only EINTR is retried; a return of 0 is passed up, and the callers treat it as the file ending
  // early.
  for (;;) {
    const ssize_t got = ::pread(fd.get(), data, size, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return os_failure(FileError::Step::read, errno);
  }
}

}  // namespace

FileResult<Fd> make_memory_file() {
  // MFD_ALLOW_SEALING is what lets sealed_memory_file add its seals later; without it F_ADD_SEALS
  // fails.
  Fd fd(::memfd_create("pelsor-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.is_open()) return os_failure(FileError::Step::create, errno);
  return fd;
}

FileResult<Fd> sealed_memory_file(std::span<const std::uint8_t> bytes) {
  auto memory = make_memory_file();
  if (!memory) return std::unexpected(memory.error());
  if (auto written = write_all(*memory, bytes); !written) return std::unexpected(written.error());
  // The seals come after the bytes are written, since F_SEAL_WRITE would refuse write_all;
  // F_SEAL_SEAL stops anyone from changing the seals again.
  if (::fcntl(memory->get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    return os_failure(FileError::Step::write, errno);
  }
  return std::move(*memory);
}

FileResult<FileBytes> memory_file_of(std::span<const std::uint8_t> bytes) {
  auto memory = sealed_memory_file(bytes);
  if (!memory) return std::unexpected(memory.error());
  return FileBytes(std::move(*memory), bytes.size());
}

FileResult<std::vector<std::uint8_t>> read_bytes(const FileBytes& bytes) {
  std::vector<std::uint8_t> read;
  read.reserve(bytes.size());
  // The hint comes between reserve and resize, so that resize's zero-filling is the pages' first
  // touch.
  advise_huge_pages(read.data(), read.capacity());
  read.resize(bytes.size());
  for (std::size_t done = 0; done < read.size();) {
    auto got = read_at(bytes.file(), read.data() + done, read.size() - done, done);
    if (!got) return std::unexpected(got.error());
    // A read of 0 before `done` reaches size() means the file is shorter than its recorded length.
    if (*got == 0) return cut_short(FileError::Step::read);
    done += *got;
  }
  return read;
}

FileResult<void> write_all(const Fd& to, const FileBytes& bytes) {
  off_t offset = 0;
  const auto size = static_cast<off_t>(bytes.size());
  // The kernel copies from the file's pages to the target; sendfile(2) advances `offset`, never
  // the shared descriptor's own position.
  while (offset < size) {
    const ssize_t sent = ::sendfile(to.get(), bytes.file().get(), &offset, static_cast<std::size_t>(size - offset));
    if (sent > 0) continue;
    if (sent == 0) return cut_short(FileError::Step::read);
    if (errno == EINTR) continue;
    // A target it cannot write to (one opened for appending, for one) is written the plain way.
    if (errno == EINVAL || errno == ENOSYS) break;
    return os_failure(FileError::Step::write, errno);
  }
  // The buffer is sized to what is left, capped at 1 MiB; when sendfile copied everything it is
  // empty and the loop below does not run.
  std::vector<char> buffer(std::min<std::size_t>(bytes.size() - static_cast<std::size_t>(offset), 1024 * 1024));
  while (offset < size) {
    const std::size_t want = std::min(buffer.size(), static_cast<std::size_t>(size - offset));
    auto got = read_at(bytes.file(), buffer.data(), want, static_cast<std::size_t>(offset));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return cut_short(FileError::Step::read);
    // The string_view write_all resumes short writes, so each chunk is written whole before
    // `offset` moves on.
    if (auto written = write_all(to, std::string_view(buffer.data(), *got)); !written) return written;
    offset += static_cast<off_t>(*got);
  }
  return {};
}

}  // namespace shell
