/*
 * Computes the pending-update file's path, writes it by replacing it whole inside its resolved
 * folder, and takes it back. Taking it reads the file through an opened folder handle without
 * following a link at its name, then removes the name.
 */
#include "src/updates/pending_update_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/core/base/os_error.h"
#include "shell/core/runtime/file.h"

namespace pelsor {

shell::Result<std::filesystem::path> pending_update_path(const shell::App& app) {
  auto folder = app.path().app_local_data_dir();
  if (!folder) return std::unexpected(folder.error());
  return *folder / k_pending_update_file;
}

shell::Result<void> write_pending_update_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // Links above the file are resolved first, so the folder is created along the resolved path.
  const std::filesystem::path folder = shell::resolve_links(path.parent_path());
  if (auto made = shell::create_folders_no_links(folder); !made) return made;
  // The file is then replaced relative to this opened folder, by its bare name.
  auto entry = shell::open_folder_of(folder / path.filename());
  if (!entry) return std::unexpected(entry.error());
  return shell::replace_file_at(entry->folder, entry->name,
                                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

shell::Result<std::vector<std::uint8_t>> take_pending_update_file(const std::filesystem::path& path) {
  auto entry = shell::open_folder_of(shell::resolve_links(path, false));
  if (!entry) return std::unexpected(entry.error());
  auto bytes = [&]() -> shell::Result<std::vector<std::uint8_t>> {
    // With O_NOFOLLOW the open fails if the name is a symbolic link. O_NONBLOCK keeps a FIFO in
    // its place from blocking the open.
    shell::Fd fd(::openat(entry->folder.get(), entry->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.is_open()) return shell::fail(shell::os_error_text(errno));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return shell::fail(shell::os_error_text(errno));
    // A directory gets the system's "is a directory" text; any other non-regular file, such as a
    // device or FIFO, gets k_pending_not_a_file.
    if (S_ISDIR(status.st_mode)) return shell::fail(shell::os_error_text(EISDIR));
    if (!S_ISREG(status.st_mode)) return shell::fail(std::string(k_pending_not_a_file));
    auto read = shell::read_all_bytes(fd);
    if (!read) return std::unexpected(read.error());
    return std::move(*read);
  }();
  ::unlinkat(entry->folder.get(), entry->name.c_str(), 0);
  return bytes;
}

}  // namespace pelsor
