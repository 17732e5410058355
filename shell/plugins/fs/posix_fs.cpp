/*
 * Wraps POSIX and Linux calls that turn a stat record into JSON for the page, look at or act on an
 * entry named relative to an open folder descriptor, and work on open files. The entry-based calls
 * use the FolderEntry's folder descriptor with the *at functions and do not follow a final link,
 * so each name is resolved inside the folder already held. Failures come back as FileError values
 * that carry the step (open, read, write, create or rename) and errno, and the caller words them.
 */
#include "shell/plugins/fs/posix_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "shell/core/base/os_error.h"
#include "shell/core/base/utf8.h"

namespace shell::fs {

namespace {

using Json = nlohmann::json;

// Nanoseconds are truncated, not rounded: tv_sec 5 with tv_nsec 999999999 gives 5999.
double ms(const timespec& time) {
  // Whole milliseconds, as the page is shown them.
  // NOLINTNEXTLINE(bugprone-integer-division)
  return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(time.tv_nsec / 1000000);
}

}  // namespace

Json file_info(const struct stat& status) {
  // readonly is true only when no write bit is set for owner, group or others, so mode 0444 gives
  // true and 0644 false; the caller's own access is not checked.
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
  // An empty name means the folder itself: AT_EMPTY_PATH makes fstatat describe the descriptor
  // rather than an entry in it.
  int flags = AT_SYMLINK_NOFOLLOW | (entry.name.empty() ? AT_EMPTY_PATH : 0);
  if (::fstatat(entry.folder.get(), name, &status, flags) != 0) return os_failure(FileError::Step::open, errno);
  return status;
}

bool is_folder_at(const FolderEntry& entry) {
  auto status = status_at(entry);
  return status && S_ISDIR(status->st_mode);
}

// This is not the negation of is_folder_at, because both are false when nothing is there or
// fstatat fails.
bool is_other_than_folder_at(const FolderEntry& entry) {
  auto status = status_at(entry);
  return status && !S_ISDIR(status->st_mode);
}

FileResult<Json> list_folder(Fd folder_fd) {
  // The raw descriptor is kept for fstatat below. Once fdopendir succeeds the stream owns it, so
  // Fd releases it and unique_ptr closes the stream on every return.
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
    // Some file systems leave d_type unknown, so fstatat decides. An entry it cannot look at, or
    // one that is no folder, link or file, keeps all three flags false.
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
      // Each byte is listed as a number from 0 to 255, so the page can name the entry again
      // exactly.
      for (char byte : name) listed["nameBytes"].push_back(static_cast<unsigned char>(byte));
    }
    entries.push_back(std::move(listed));
  }
  return entries;
}

FileResult<std::optional<mode_t>> replaceable_mode(const FolderEntry& entry, bool may_create) {
  struct stat status {};
  if (::fstatat(entry.folder.get(), entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    // Only a missing entry with may_create counts as no file yet; any other error, or a missing
    // entry when creation is not allowed, fails.
    if (errno != ENOENT || !may_create) return os_failure(FileError::Step::open, errno);
    return std::nullopt;
  }
  if (S_ISDIR(status.st_mode)) return os_failure(FileError::Step::open, EISDIR);
  // Anything but a file (a link put in its place meanwhile) is replaced as a new file is made.
  if (!S_ISREG(status.st_mode)) return std::nullopt;
  // AT_EACCESS checks with the effective user and group, as opening the file would.
  if (::faccessat(entry.folder.get(), entry.name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
    return os_failure(FileError::Step::open, errno);
  }
  // Type bits are dropped and setuid, setgid and sticky are kept, so mode 0100644 gives 0644.
  return static_cast<mode_t>(status.st_mode & 07777);
}

FileResult<struct stat> status_of(const Fd& file) {
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return os_failure(FileError::Step::open, errno);
  return status;
}

bool is_same_file_at(const FolderEntry& entry, const struct stat& status) {
  struct stat existing {};
  return ::fstatat(entry.folder.get(), entry.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
         existing.st_dev == status.st_dev && existing.st_ino == status.st_ino;
}

FileResult<void> make_folder_at(const FolderEntry& entry, mode_t mode) {
  // An empty name names the folder itself, which already exists.
  if (entry.name.empty()) return os_failure(FileError::Step::create, EEXIST);
  if (::mkdirat(entry.folder.get(), entry.name.c_str(), mode) != 0) return os_failure(FileError::Step::create, errno);
  return {};
}

FileResult<void> rename_at(const FolderEntry& from, const FolderEntry& to) {
  // An empty name on either side would rename the folder itself, so it is refused with EBUSY.
  if (from.name.empty() || to.name.empty()) return os_failure(FileError::Step::rename, EBUSY);
  if (::renameat(from.folder.get(), from.name.c_str(), to.folder.get(), to.name.c_str()) != 0) {
    return os_failure(FileError::Step::rename, errno);
  }
  return {};
}

FileResult<Fd> open_for_writing_at(const FolderEntry& entry, const WriteOpen& how) {
  // Without append the file is emptied on open. create_new takes precedence over create and adds
  // O_EXCL, so an existing entry fails with EEXIST.
  int flags = O_WRONLY | (how.append ? O_APPEND : O_TRUNC);
  if (how.create_new) {
    flags |= O_CREAT | O_EXCL;
  } else if (how.create) {
    flags |= O_CREAT;
  }
  // O_NOFOLLOW makes a link at the name fail instead of being opened; O_NONBLOCK lets a pipe in
  // the file's place return at once instead of waiting.
  Fd file(::openat(entry.folder.get(), entry.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, how.mode));
  if (!file.is_open()) return os_failure(FileError::Step::open, errno);
  auto status = status_of(file);
  if (!status) return std::unexpected(status.error());
  // The type is checked on the descriptor actually opened, so an entry swapped after its name was
  // looked at still fails here.
  if (!S_ISREG(status->st_mode)) {
    return std::unexpected(FileError{{std::string(k_not_regular)}, EINVAL, FileError::Step::open});
  }
  return file;
}

FileResult<std::uint64_t> seek(const Fd& file, std::int64_t offset, SeekFrom from) {
  const int whence = from == SeekFrom::start ? SEEK_SET : from == SeekFrom::current ? SEEK_CUR : SEEK_END;
  // lseek itself rejects a position before the start with EINVAL; a position past the end is
  // allowed.
  const off_t at = ::lseek(file.get(), static_cast<off_t>(offset), whence);
  if (at < 0) return os_failure(FileError::Step::read, errno);
  return static_cast<std::uint64_t>(at);
}

FileResult<void> resize(const Fd& file, std::uint64_t length) {
  // A length past the largest offset is what a negative one is to the system.
  if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    // With a 64-bit off_t, a length of 2^63 exceeds the maximum of 2^63−1 and fails here instead
    // of turning negative in the cast.
    return os_failure(FileError::Step::write, EINVAL);
  }
  if (::ftruncate(file.get(), static_cast<off_t>(length)) != 0) return os_failure(FileError::Step::write, errno);
  return {};
}

bool is_read_only(const Fd& file) {
  const int flags = ::fcntl(file.get(), F_GETFL);
  // O_ACCMODE isolates the access mode; a failed fcntl gives false.
  return flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
}

}  // namespace shell::fs
