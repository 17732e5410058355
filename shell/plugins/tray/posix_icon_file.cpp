#include "shell/plugins/tray/posix_icon_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "shell/core/base/os_error.h"
#include "shell/core/runtime/file.h"

namespace shell::tray {

Result<Bytes> read_icon_file(const std::filesystem::path& shown, const std::filesystem::path& path, std::size_t most) {
  auto failed = [&](const std::string& reason) { return fail("failed to read " + shown.string() + ": " + reason); };
  // The path was checked with its links resolved: a link swapped in since is not followed.
  // Nor does a FIFO or a device hold the command: only a regular file is read.
  auto fd = open_regular_no_links(path);
  if (!fd) return failed(fd.error().message);
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return failed(os_error_text(errno));
  if (static_cast<std::uint64_t>(info.st_size) > most) {
    return failed("the icon is larger than " + std::to_string(most) + " bytes");
  }
  auto bytes = read_all_bytes(*fd);
  if (!bytes) return failed(bytes.error().message);
  return std::move(*bytes);
}

}  // namespace shell::tray
