#include "shell/plugins/fs/posix_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

#include "shell/core/base/os_error.h"
#include "shell/core/base/utf8.h"

namespace shell::fs {

namespace {

using Json = nlohmann::json;

std::unexpected<FileError> os_failure(FileError::Step step, int code) {
  return std::unexpected(FileError{{os_error_text(code)}, code, step});
}

double ms(const timespec& time) {
  // Whole milliseconds, as the page is shown them.
  // NOLINTNEXTLINE(bugprone-integer-division)
  return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(time.tv_nsec / 1000000);
}

}  // namespace

Json file_info(const struct stat& status) {
  return Json{
      {"isFile", S_ISREG(status.st_mode)},
      {"isDirectory", S_ISDIR(status.st_mode)},
      {"isSymlink", S_ISLNK(status.st_mode)},
      {"size", static_cast<std::uint64_t>(status.st_size)},
      {"mtime", ms(status.st_mtim)},
      {"atime", ms(status.st_atim)},
      {"ctime", ms(status.st_ctim)},
      {"readonly", (status.st_mode & 0222) == 0},
      {"mode", status.st_mode},
      {"dev", static_cast<std::uint64_t>(status.st_dev)},
      {"ino", static_cast<std::uint64_t>(status.st_ino)},
      {"nlink", static_cast<std::uint64_t>(status.st_nlink)},
      {"uid", status.st_uid},
      {"gid", status.st_gid},
      {"rdev", static_cast<std::uint64_t>(status.st_rdev)},
      {"blksize", static_cast<std::uint64_t>(status.st_blksize)},
      {"blocks", static_cast<std::uint64_t>(status.st_blocks)},
  };
}

FileResult<struct stat> status_at(const FolderEntry& entry) {
  struct stat status {};
  const char* name = entry.name.empty() ? "" : entry.name.c_str();
  int flags = AT_SYMLINK_NOFOLLOW | (entry.name.empty() ? AT_EMPTY_PATH : 0);
  if (::fstatat(entry.folder.get(), name, &status, flags) != 0) return os_failure(FileError::Step::open, errno);
  return status;
}

bool is_folder_at(const FolderEntry& entry) {
  struct stat status {};
  return ::fstatat(entry.folder.get(), entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(status.st_mode);
}

bool is_other_than_folder_at(const FolderEntry& entry) {
  struct stat status {};
  return ::fstatat(entry.folder.get(), entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         !S_ISDIR(status.st_mode);
}

FileResult<Json> list_folder(Fd folder_fd) {
  const int folder = folder_fd.get();
  DIR* dir = ::fdopendir(folder_fd.get());
  if (!dir) return os_failure(FileError::Step::read, errno);
  folder_fd.release();
  std::unique_ptr<DIR, int (*)(DIR*)> owned(dir, ::closedir);
  Json entries = Json::array();
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat status {};
      if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(status.st_mode)   ? DT_DIR
               : S_ISLNK(status.st_mode) ? DT_LNK
               : S_ISREG(status.st_mode) ? DT_REG
                                         : DT_UNKNOWN;
      }
    }
    Json listed{
        {"name", name}, {"isFile", type == DT_REG}, {"isDirectory", type == DT_DIR}, {"isSymlink", type == DT_LNK}};
    // A name that is not UTF-8 has no text that would name the same entry again (a stand-in
    // character might name another one): it is listed without a name, with its bytes.
    if (!is_utf8(name)) {
      listed["name"] = nullptr;
      listed["nameBytes"] = Json::array();
      for (char byte : name) listed["nameBytes"].push_back(static_cast<unsigned char>(byte));
    }
    entries.push_back(std::move(listed));
  }
  return entries;
}

FileResult<std::optional<mode_t>> replaceable_mode(const FolderEntry& entry, bool may_create) {
  struct stat status {};
  if (::fstatat(entry.folder.get(), entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT || !may_create) return os_failure(FileError::Step::open, errno);
    return std::nullopt;
  }
  if (S_ISDIR(status.st_mode)) return os_failure(FileError::Step::open, EISDIR);
  // Anything but a file (a link put in its place meanwhile) is replaced as a new file is made.
  if (!S_ISREG(status.st_mode)) return std::nullopt;
  if (::faccessat(entry.folder.get(), entry.name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
    return os_failure(FileError::Step::open, errno);
  }
  return static_cast<mode_t>(status.st_mode & 07777);
}

}  // namespace shell::fs
