#pragma once

// Files through descriptors: an owned descriptor, whole reads and writes that the system may cut
// short or interrupt, and replacing a file as a whole. Failures carry the system's error number
// beside the text that callers pass on.

#include <fcntl.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/base/error.h"

namespace shell {

// An Error whose text is os_error_text(code), or the layer's own text when the system reported
// nothing (code 0) or the layer refused on its own (k_not_regular). `step` tells callers that
// word their own messages which call failed.
struct FileError : Error {
  enum class Step { create, open, read, write, sync, close, rename };
  int code = 0;
  Step step = Step::open;
};

template <class T>
using FileResult = std::expected<T, FileError>;

// The failure of a system call at `step` that set errno to `code`.
std::unexpected<FileError> os_failure(FileError::Step step, int code);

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

// Asks the system to back a large buffer that is about to be filled with huge pages. Each small
// page's first touch is a fault of its own, and on virtual machines whose free memory goes back
// to the host those faults cost more than the copy that fills the buffer. Only a hint: the buffer
// works the same without it. `data` must be memory this process owns for `size` bytes.
void advise_huge_pages(void* data, std::size_t size);

// One read(2) of at most `size` bytes into `data`, resumed after an interruption: how many bytes
// came (fewer when no more are there yet), 0 at the end.
FileResult<std::size_t> read_some(const Fd& fd, void* data, std::size_t size);

// Reads from the descriptor's position to the end.
FileResult<std::string> read_all(const Fd& fd);
// The same as raw bytes.
FileResult<std::vector<std::uint8_t>> read_all_bytes(const Fd& fd);
FileResult<std::string> read_file(const std::filesystem::path& path);

// Replaces the file as a whole or not at all: the bytes go to a new file beside it (readable and
// writable by its owner only), which reaches the disk before it is renamed over the old one; the
// folder is then synced so that the rename lasts too. On failure before the rename the old file
// is untouched and the new one removed.
FileResult<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

// ---- paths that must not lead elsewhere -------------------------------------------------------
// A check on a path holds for what is opened only when no symbolic link can be swapped in
// between: these open a checked path component by component, never following a link, so that
// a link found anywhere on the way fails the open (ELOOP or ENOTDIR) instead of leading out.

// `path` without "." and ".." parts and without a trailing separator: "/a/./b/" is "/a/b".
std::filesystem::path tidy_path(const std::filesystem::path& path);

// How many steps below `folder` the path lies (0: the folder itself); nullopt when outside. Both
// are tidy.
std::optional<std::size_t> depth_below(const std::filesystem::path& folder, const std::filesystem::path& path);

// `path` (absolute, lexically normal) with its symbolic links resolved as far as it exists; the
// part that does not exist, or cannot be looked at, is kept as it stands. With `follow_last`
// false a link in the last place stays itself (its folder is still resolved).
std::filesystem::path resolve_links(const std::filesystem::path& path, bool follow_last = true);

// open(2) of an absolute path without following a link in any of its components.
FileResult<Fd> open_no_links(const std::filesystem::path& path, int flags, mode_t mode = 0);

// open_no_links for a file the caller names on someone else's word (`flags` as for open(2), reading
// by default). The open does not wait (O_NONBLOCK), so that a FIFO without a writer or reader or a
// device cannot hold the caller; what was opened must then be a regular file: a folder fails with
// EISDIR, anything else with EINVAL and the text k_not_regular. The descriptor is made blocking
// again for the reads and writes that follow.
FileResult<Fd> open_regular_no_links(const std::filesystem::path& path, int flags = O_RDONLY, mode_t mode = 0);

inline constexpr std::string_view k_not_regular = "not a regular file";

// The folder holding `path` (opened as a search-only descriptor, no link followed) and the name
// of `path` within it; the name is empty for "/".
struct FolderEntry {
  Fd folder;
  std::string name;
};
FileResult<FolderEntry> open_folder_of(const std::filesystem::path& path);

// How replace_file_at makes the new file.
struct ReplaceOptions {
  mode_t mode = 0644;
  // The new file gets exactly `mode`; otherwise the process's umask takes bits away, as open(2) does.
  bool exact_mode = false;
  // Writes the new file without a name first where the file system can (O_TMPFILE); off, it is
  // always written under a temporary name, as on file systems without unnamed files.
  bool unnamed = true;
};

// Writes the new file's content from its start. Called again, on a fresh file, when an unnamed
// file could not be linked in; an error ends the replacement.
using FileFiller = std::function<FileResult<void>(const Fd& file)>;

// Replaces the entry `name` of an open folder as a whole or not at all, like replace_file: a link
// in that place is replaced itself, never followed. The new file is written without a name where
// the file system allows it and named only just before it is renamed over `name`; otherwise it is
// written under a temporary name. Either name is short (k_temporary_prefix and 12 random letters or
// digits), so that any `name` the system accepts can be replaced. A crash may leave such a file
// behind: every replacement first removes the ones in its folder that are this user's regular files
// not written to for k_leftover_age; nothing else in the folder is ever removed.
FileResult<void> replace_file_at(const Fd& folder, const std::string& name, const FileFiller& fill,
                                 const ReplaceOptions& options = {});
FileResult<void> replace_file_at(const Fd& folder, const std::string& name, std::string_view bytes,
                                 const ReplaceOptions& options = {});

inline constexpr std::string_view k_temporary_prefix = ".pelsor-tmp-";
inline constexpr std::chrono::minutes k_leftover_age{10};
// Whether `name` has the form of replace_file_at's temporary names.
bool is_temporary_name(std::string_view name);

// Creates the folder and every missing one above it, none through a link.
FileResult<void> create_folders_no_links(const std::filesystem::path& folder, mode_t mode = 0777);

// The same below an open folder: makes every missing folder of the relative path `below` (with
// `mode`, before umask), none through a link, and opens the last one search-only; with nothing
// below, the folder itself again.
FileResult<Fd> create_folders_at(const Fd& folder, const std::filesystem::path& below, mode_t mode = 0777);

// Removes the entry `name` of an open folder: a file or link, an empty folder, or (with
// `recursive`) a folder and everything below it; links inside are removed, never followed.
FileResult<void> remove_at(const Fd& folder, const std::string& name, bool recursive);

// Copies the bytes of one open file to another from their current positions.
FileResult<void> copy_bytes(const Fd& from, const Fd& to);

}  // namespace shell
