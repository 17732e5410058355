/*
 * Wraps POSIX file calls in FileResult-returning helpers that carry the failing step and errno. Fd
 * owns one descriptor and closes it once. The read and write loops retry on EINTR and on short
 * transfers. Replacing a file writes a synced temporary beside the target, renames it over the
 * target, then syncs the folder, so the name always points at a whole file. A second family walks
 * paths from "/" one component at a time with O_NOFOLLOW, so these calls follow no symbolic link;
 * resolve_links instead works out where a path leads through its links. replace_file_at first
 * removes stale temporaries, then tries an unnamed O_TMPFILE file before falling back to a named
 * one.
 */
#include "shell/core/runtime/file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/sendfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/base/os_error.h"

namespace shell {

// Returns std::unexpected directly, so any function returning a FileResult of any type can return
// this call's result as it is.
std::unexpected<FileError> os_failure(FileError::Step step, int code) {
  return std::unexpected(FileError{{os_error_text(code)}, code, step});
}

namespace {

// write may accept fewer bytes than asked, so the pointer advances by what was written: for 100
// bytes and a first write of 60, the next call sends the remaining 40. EINTR retries the same
// chunk. A zero return would loop forever, so it becomes the k_write_zero error with code 0.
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
  // An empty path_ marks the guard as released. replace_file releases it only after the rename, so
  // the destructor removes the temporary only when a step before the rename failed.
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

// The moved-from Fd is left at -1, so only one of the two ever closes the descriptor.
Fd::Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    // The self-move check keeps the descriptor from being closed and then kept.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// The caller takes over the descriptor; this Fd will no longer close it.
int Fd::release() { return std::exchange(fd_, -1); }

FileResult<void> Fd::close() {
  // fd_ becomes -1 before the close is attempted, so the destructor never closes it a second time,
  // even when close reports an error. EINTR is not reported as a failure.
  if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) return os_failure(FileError::Step::close, errno);
  return {};
}

FileResult<Fd> open_file(const std::filesystem::path& path, int flags, mode_t mode) {
  // O_CLOEXEC is added to every open here, so these descriptors are not inherited by programs
  // started through exec.
  Fd fd(::open(path.c_str(), flags | O_CLOEXEC, mode));
  if (!fd.is_open()) return os_failure(FileError::Step::open, errno);
  return fd;
}

FileResult<void> write_all(const Fd& fd, std::string_view bytes) { return write_bytes(fd, bytes.data(), bytes.size()); }

FileResult<void> write_all(const Fd& fd, std::span<const std::uint8_t> bytes) {
  return write_bytes(fd, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Only whole 2 MiB pages inside the buffer are advised. Example: address 0x1000 and size 8 MiB
// give begin 0x200000 and end 0x800000, so three huge pages (6 MiB) are advised. Buffers under 8
// MiB are skipped.
void advise_huge_pages(void* data, std::size_t size) {
  // Below a few huge pages the hint saves little; only the whole huge pages inside the buffer are
  // advised, so that the hint reaches no memory outside it.
  constexpr std::uintptr_t k_huge = 2 * 1024 * 1024;
  if (size < 4 * k_huge) return;
  auto* const start = static_cast<char*>(data);
  const auto address = reinterpret_cast<std::uintptr_t>(start);
  const auto begin = (address + k_huge - 1) & ~(k_huge - 1);
  const auto end = (address + size) & ~(k_huge - 1);
  if (end > begin) ::madvise(start + (begin - address), end - begin, MADV_HUGEPAGE);
}

// A zero result means end of file. A single read may return fewer bytes than size, so callers
// loop.
FileResult<std::size_t> read_some(const Fd& fd, void* data, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd.get(), data, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return os_failure(FileError::Step::read, errno);
  }
}

namespace {

// Buffer must offer reserve, data, capacity and resize, which std::string and std::vector both do.
// Reserving st_size + 1 leaves room for the read that reports end of file. For a 100-byte file the
// buffer holds 101 bytes: the first read gets 100, the second returns 0, and the buffer is cut
// back to 100 without ever growing.
template <typename Buffer>
FileResult<Buffer> read_all_into(const Fd& fd) {
  constexpr std::size_t k_chunk = 64 * 1024;
  Buffer bytes;
  // A regular file says how much there is; files under /proc say 0 and are read in chunks.
  struct stat status {};
  if (::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(status.st_size) + 1);
    advise_huge_pages(bytes.data(), bytes.capacity());
    bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
  }
  std::size_t used = 0;
  for (;;) {
    // An empty buffer (from a pipe, or a /proc file that reports size 0) starts at 64 KiB. After
    // that the buffer doubles each time it is full.
    if (used == bytes.size()) bytes.resize(std::max(bytes.size() * 2, k_chunk));
    const auto got = read_some(fd, bytes.data() + used, bytes.size() - used);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    used += *got;
  }
  bytes.resize(used);
  return bytes;
}

}  // namespace

FileResult<std::string> read_all(const Fd& fd) { return read_all_into<std::string>(fd); }

FileResult<std::vector<std::uint8_t>> read_all_bytes(const Fd& fd) {
  return read_all_into<std::vector<std::uint8_t>>(fd);
}

FileResult<std::string> read_file(const std::filesystem::path& path) {
  auto fd = open_file(path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  return read_all(*fd);
}

// Unlike the functions below, this follows links. An existing folder is not an error; the
// error_code value is reported as the errno.
FileResult<void> create_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return os_failure(FileError::Step::create, error.value());
  return {};
}

// mkostemp turns the XXXXXX into a unique suffix and creates the file exclusively. Keeping the
// temporary next to the target keeps the rename within one folder.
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

  // The folder is synced so that the rename itself, the new directory entry, survives a crash. A
  // bare file name uses ".".
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  auto folder_fd = open_file(folder, O_RDONLY | O_DIRECTORY);
  if (!folder_fd) return std::unexpected(folder_fd.error());
  return sync(*folder_fd);
}

namespace {

// relative_path drops the root, so "/a/b/" and "a/b/" both give ["a", "b"]. The empty element left
// by a trailing separator is skipped. "." and ".." are kept as written.
std::vector<std::string> components_of(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path()) {
    if (!part.empty()) parts.push_back(part.string());
  }
  return parts;
}

// A folder reached without following links: opened search-only, and refused when what was found
// is not a folder (O_PATH with O_NOFOLLOW opens a link itself rather than failing).
FileResult<Fd> open_folder_step(int at, const std::string& name) {
  Fd fd(::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.is_open()) return os_failure(FileError::Step::open, errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return os_failure(FileError::Step::open, errno);
  if (!S_ISDIR(status.st_mode)) return os_failure(FileError::Step::open, ENOTDIR);
  return fd;
}

FileResult<Fd> open_root() {
  Fd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.is_open()) return os_failure(FileError::Step::open, errno);
  return fd;
}

FileResult<void> remove_entry(int folder, const std::string& name, bool recursive);

// folder may be a search-only descriptor that cannot be listed, so "." is reopened for reading.
// fdopendir takes ownership of that descriptor, which is why listing releases it and closedir
// closes it. Names are collected before anything is removed, so readdir does not walk a folder
// that is changing under it.
FileResult<void> remove_contents(int folder) {
  Fd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.is_open()) return os_failure(FileError::Step::open, errno);
  DIR* dir = ::fdopendir(listing.get());
  if (!dir) return os_failure(FileError::Step::open, errno);
  listing.release();
  std::unique_ptr<DIR, int (*)(DIR*)> owned(dir, ::closedir);
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  for (const auto& name : names) {
    if (auto removed = remove_entry(folder, name, true); !removed) return removed;
  }
  return {};
}

}  // namespace

// "a/b/" normalizes to "a/b/" with an empty filename, and parent_path turns it into "a/b". "/" has
// no relative part and is kept as it is.
std::filesystem::path tidy_path(const std::filesystem::path& path) {
  std::filesystem::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

// Purely lexical; it counts the elements of path left after folder. "/a" against "/a/b/c" gives 2,
// and against "/a" gives 0. "/a/" matches nothing below it, because its empty last element differs
// from "b", so folder is expected in the form tidy_path gives.
std::optional<std::size_t> depth_below(const std::filesystem::path& folder, const std::filesystem::path& path) {
  auto [folder_end, path_at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  if (folder_end != folder.end()) return std::nullopt;
  return static_cast<std::size_t>(std::distance(path_at, path.end()));
}

// The walk always starts at "/", so a relative path is resolved as if it began at the root. A
// link's target is pushed in front of the remaining parts, and an absolute target restarts at "/".
// Example: with /x linking to "/real", "/x/y" becomes "/real/y". ".." goes up from what has
// already been resolved, so it acts after the links before it. "/.." stays "/".
std::filesystem::path resolve_links(const std::filesystem::path& path, bool follow_last) {
  namespace fs = std::filesystem;
  std::deque<std::string> rest;
  for (auto& part : components_of(path.lexically_normal())) rest.push_back(std::move(part));
  fs::path done = "/";
  int links = 0;
  while (!rest.empty()) {
    std::string part = std::move(rest.front());
    rest.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      done = done.parent_path();
      continue;
    }
    fs::path next = done / part;
    if (!follow_last && rest.empty()) {
      done = next;
      break;
    }
    struct stat status {};
    // The first component that does not exist ends the walk. The remaining parts are appended
    // unresolved.
    if (::lstat(next.c_str(), &status) != 0) {
      // Nothing more exists to be resolved: the rest stands as written.
      for (const auto& left : rest) next /= left;
      return next.lexically_normal();
    }
    // After 40 links, or for anything that is not a link, the component is kept as it is.
    if (!S_ISLNK(status.st_mode) || ++links > 40) {
      done = next;
      continue;
    }
    // A link reporting size 0 gets a 4096-byte buffer. A result that fills the buffer may be cut
    // short, so that link is kept unresolved.
    std::string target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 4096) + 1, '\0');
    const ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
      done = next;
      continue;
    }
    target.resize(static_cast<std::size_t>(length));
    fs::path link_target(target);
    if (link_target.is_absolute()) done = "/";
    auto parts = components_of(link_target);
    rest.insert(rest.begin(), parts.begin(), parts.end());
  }
  return done.lexically_normal();
}

// Every folder on the way is reached without following links, and the last component is opened
// with O_NOFOLLOW. An empty name means the path had no components, so "/" itself is opened. A
// search-only folder request goes through open_folder_step because, with O_PATH, O_NOFOLLOW alone
// would open a link rather than refuse it.
FileResult<Fd> open_no_links(const std::filesystem::path& path, int flags, mode_t mode) {
  auto folder = open_folder_of(path);
  if (!folder) return std::unexpected(folder.error());
  if (folder->name.empty()) return open_file("/", flags, mode);
  if ((flags & O_PATH) && (flags & O_DIRECTORY)) return open_folder_step(folder->folder.get(), folder->name);
  Fd fd(::openat(folder->folder.get(), folder->name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.is_open()) return os_failure(FileError::Step::open, errno);
  return fd;
}

FileResult<Fd> open_regular_no_links(const std::filesystem::path& path, int flags, mode_t mode) {
  // O_NONBLOCK keeps the open from blocking on a FIFO that has no writer. The type is checked
  // next, and the flag is cleared again only for regular files.
  auto fd = open_no_links(path, flags | O_NONBLOCK, mode);
  if (!fd) return fd;
  struct stat status {};
  if (::fstat(fd->get(), &status) != 0) return os_failure(FileError::Step::open, errno);
  if (S_ISDIR(status.st_mode)) return os_failure(FileError::Step::open, EISDIR);
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected(FileError{{std::string(k_not_regular)}, EINVAL, FileError::Step::open});
  }
  const int status_flags = ::fcntl(fd->get(), F_GETFL);
  if (status_flags < 0 || ::fcntl(fd->get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    return os_failure(FileError::Step::open, errno);
  }
  return fd;
}

// Returns the folder holding the last component, together with that name: "/a/b/c" gives a
// descriptor for /a/b and "c". Relative paths are walked from the root too.
FileResult<FolderEntry> open_folder_of(const std::filesystem::path& path) {
  auto parts = components_of(path);
  auto folder = open_root();
  if (!folder) return std::unexpected(folder.error());
  if (parts.empty()) return FolderEntry{std::move(*folder), {}};
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto next = open_folder_step(folder->get(), parts[i]);
    if (!next) return std::unexpected(next.error());
    folder = std::move(next);
  }
  return FolderEntry{std::move(*folder), parts.back()};
}

namespace {

constexpr std::size_t k_temporary_random = 12;
constexpr std::string_view k_temporary_letters = "abcdefghijklmnopqrstuvwxyz0123456789";

// Each thread seeds its own generator once. A name is k_temporary_prefix followed by 12 characters
// drawn from the 36 in k_temporary_letters, the exact form is_temporary_name accepts.
std::string temporary_name() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::string name(k_temporary_prefix);
  for (std::size_t i = 0; i < k_temporary_random; ++i) {
    name += k_temporary_letters[random() % k_temporary_letters.size()];
  }
  return name;
}

// Removes what a crashed replacement left in the folder: only names of this layer's own form,
// only this user's regular files, and only those that nobody has written to for a while (a
// replacement under way writes its file until just before it renames it). Failures are ignored: the
// replacement goes on without the tidying.
void remove_leftovers(const Fd& folder) {
  Fd listing(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.is_open()) return;
  DIR* dir = ::fdopendir(listing.get());
  if (!dir) return;
  listing.release();
  std::unique_ptr<DIR, int (*)(DIR*)> owned(dir, ::closedir);
  std::vector<std::string> old;
  const auto now = std::chrono::system_clock::now();
  while (dirent* entry = ::readdir(dir)) {
    if (!is_temporary_name(entry->d_name)) continue;
    struct stat status {};
    // AT_SYMLINK_NOFOLLOW makes the checks below apply to the entry itself, so a link with a
    // temporary name is never taken for a regular file.
    if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) continue;
    if (now - std::chrono::system_clock::from_time_t(status.st_mtim.tv_sec) < k_leftover_age) continue;
    old.emplace_back(entry->d_name);
  }
  for (const auto& name : old) ::unlinkat(folder.get(), name.c_str(), 0);
}

// Creates a file of a free temporary name in the folder.
FileResult<Fd> create_temporary(const Fd& folder, mode_t mode, std::string& name) {
  // O_EXCL never reuses an existing name, and each EEXIST tries a fresh name. The loop gives up
  // after 102 attempts, or at once on any other error.
  for (int attempt = 0;; ++attempt) {
    name = temporary_name();
    Fd fd(::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.is_open()) return fd;
    if (errno != EEXIST || attempt > 100) return os_failure(FileError::Step::create, errno);
  }
}

// Fills the new file and has it on disk with its permissions.
FileResult<void> fill_and_sync(const Fd& fd, const FileFiller& fill, const ReplaceOptions& options) {
  if (auto filled = fill(fd); !filled) return filled;
  // fchmod runs after the fill, so exact_mode sets options.mode as given instead of leaving the
  // creation mode cut by the umask. A failure is reported as the write step.
  if (options.exact_mode && ::fchmod(fd.get(), options.mode) != 0) return os_failure(FileError::Step::write, errno);
  return sync(fd);
}

// Gives an unnamed file a free temporary name in the folder. Linking a descriptor itself needs a
// privilege that ordinary processes lack; its entry under /proc/self/fd does the same without it.
bool link_temporary(const Fd& fd, const Fd& folder, std::string& name) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
  for (int attempt = 0; attempt <= 100; ++attempt) {
    name = temporary_name();
    if (::linkat(fd.get(), "", folder.get(), name.c_str(), AT_EMPTY_PATH) == 0) return true;
    // The /proc route is tried only when the direct link failed for a reason other than a taken
    // name. The errno checked next is the one left by the last failing call.
    if (errno != EEXIST && ::linkat(AT_FDCWD, proc.c_str(), folder.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// The new file, complete and on disk, under a temporary name in the folder.
FileResult<std::string> write_temporary(const Fd& folder, const FileFiller& fill, const ReplaceOptions& options) {
  std::string name;
  if (options.unnamed) {
    // Nothing of an unnamed file is left behind when the write fails or the process dies.
    Fd fd(::openat(folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, options.mode));
    if (fd.is_open()) {
      if (auto written = fill_and_sync(fd, fill, options); !written) return std::unexpected(written.error());
      if (link_temporary(fd, folder, name)) {
        // Once the file is linked it has a name, so a failed close removes that name again.
        if (auto closed = fd.close(); !closed) {
          ::unlinkat(folder.get(), name.c_str(), 0);
          return std::unexpected(closed.error());
        }
        return name;
      }
      // Not linkable here (no /proc, for one): written again under a name.
    }
    // A file system without unnamed files says so in several ways; the named road below reports
    // whatever else is wrong (a folder that cannot be written, a full disk) itself.
  }
  auto fd = create_temporary(folder, options.mode, name);
  if (!fd) return std::unexpected(fd.error());
  // The fill and the close form one step, so a failure in either removes the named temporary
  // before the error is returned.
  auto done = [&]() -> FileResult<void> {
    if (auto written = fill_and_sync(*fd, fill, options); !written) return written;
    return fd->close();
  }();
  if (!done) {
    ::unlinkat(folder.get(), name.c_str(), 0);
    return std::unexpected(done.error());
  }
  return name;
}

}  // namespace

bool is_temporary_name(std::string_view name) {
  if (!name.starts_with(k_temporary_prefix)) return false;
  name.remove_prefix(k_temporary_prefix.size());
  return name.size() == k_temporary_random &&
         std::ranges::all_of(name, [](char c) { return k_temporary_letters.find(c) != std::string_view::npos; });
}

FileResult<void> replace_file_at(const Fd& folder, const std::string& name, const FileFiller& fill,
                                 const ReplaceOptions& options) {
  remove_leftovers(folder);
  auto temporary = write_temporary(folder, fill, options);
  if (!temporary) return std::unexpected(temporary.error());
  // renameat within one folder swaps the target for the complete file in a single step. errno is
  // saved first because unlinkat may overwrite it.
  if (::renameat(folder.get(), temporary->c_str(), folder.get(), name.c_str()) != 0) {
    const int code = errno;
    ::unlinkat(folder.get(), temporary->c_str(), 0);
    return os_failure(FileError::Step::rename, code);
  }
  // A search-only descriptor cannot be synced; the folder is opened for reading through it.
  Fd readable(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable.is_open()) return os_failure(FileError::Step::open, errno);
  return sync(readable);
}

FileResult<void> replace_file_at(const Fd& folder, const std::string& name, std::string_view bytes,
                                 const ReplaceOptions& options) {
  // The lambda copies the string_view, not the bytes; this works because replace_file_at finishes
  // before the caller's data goes away.
  return replace_file_at(
      folder, name, [bytes](const Fd& fd) { return write_all(fd, bytes); }, options);
}

FileResult<void> create_folders_no_links(const std::filesystem::path& folder, mode_t mode) {
  auto root = open_root();
  if (!root) return std::unexpected(root.error());
  // The folders are created below "/" without following links. The descriptor of the deepest
  // folder is not needed and is dropped.
  auto made = create_folders_at(*root, folder.relative_path(), mode);
  if (!made) return std::unexpected(made.error());
  return {};
}

FileResult<Fd> create_folders_at(const Fd& folder, const std::filesystem::path& below, mode_t mode) {
  // Reopening "." gives at a descriptor of its own, so the caller's folder is never moved from or
  // replaced. With an empty below, the result is that folder itself.
  auto at = open_folder_step(folder.get(), ".");
  if (!at) return at;
  for (const auto& part : components_of(below)) {
    // EEXIST is accepted here; open_folder_step then refuses an existing entry that is a link or
    // not a folder.
    if (::mkdirat(at->get(), part.c_str(), mode) != 0 && errno != EEXIST) {
      return os_failure(FileError::Step::create, errno);
    }
    auto next = open_folder_step(at->get(), part);
    if (!next) return next;
    at = std::move(next);
  }
  return at;
}

FileResult<void> remove_at(const Fd& folder, const std::string& name, bool recursive) {
  return remove_entry(folder.get(), name, recursive);
}

namespace {

FileResult<void> remove_entry(int folder, const std::string& name, bool recursive) {
  struct stat status {};
  // AT_SYMLINK_NOFOLLOW makes a link to a folder count as a plain entry, so the link is removed
  // and its target is left untouched.
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return os_failure(FileError::Step::open, errno);
  }
  if (!S_ISDIR(status.st_mode)) {
    if (::unlinkat(folder, name.c_str(), 0) != 0) return os_failure(FileError::Step::write, errno);
    return {};
  }
  // Without recursive, a folder that still has entries makes the unlinkat below fail. With it, the
  // folder is entered without following links and emptied first.
  if (recursive) {
    auto inner = open_folder_step(folder, name);
    if (!inner) return std::unexpected(inner.error());
    if (auto emptied = remove_contents(inner->get()); !emptied) return emptied;
  }
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) return os_failure(FileError::Step::write, errno);
  return {};
}

}  // namespace

FileResult<void> copy_bytes(const Fd& from, const Fd& to) {
  for (;;) {
    // With a null offset, sendfile copies from the current position of from and moves it forward,
    // up to 1 GiB per call, until it returns 0 at the end of the source. EINVAL or ENOSYS means
    // these descriptors cannot be used with sendfile. In that case the read and write loop below
    // copies the rest in 64 KiB chunks, starting where sendfile stopped.
    const ssize_t sent = ::sendfile(to.get(), from.get(), nullptr, 1 << 30);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL || errno == ENOSYS) break;
      return os_failure(FileError::Step::write, errno);
    }
    if (sent == 0) return {};
  }
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    const auto got = read_some(from, buffer.data(), buffer.size());
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return {};
    if (auto written = write_all(to, std::string_view(buffer.data(), *got)); !written) {
      return written;
    }
  }
}

}  // namespace shell
