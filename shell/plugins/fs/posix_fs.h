#pragma once

// The fs plug-in's own calls of the system (POSIX and Linux) beside the file layer's: file
// information, a folder's listing, whether an entry is a folder or may be replaced, making,
// renaming, seeking and cutting files. The commands in fs_plugin.cpp word the errors; a port to
// another system replaces this file and the watcher.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "shell/core/runtime/file.h"

namespace shell::fs {

// {isFile, isDirectory, isSymlink, size, mtime, atime, ctime, readonly, mode, dev, ino, nlink, uid,
// gid, rdev, blksize, blocks}, the times in milliseconds since the epoch.
nlohmann::json file_info(const struct stat& status);

// The information of the entry itself (a link is not followed); of the folder itself when the
// entry's name is empty ("/").
FileResult<struct stat> status_at(const FolderEntry& entry);

// Whether the entry is a folder itself (a link to one is not).
bool is_folder_at(const FolderEntry& entry);

// Whether the entry names something other than a folder: what a path written with a trailing "/"
// must not name. False when nothing is there or it cannot be looked at.
bool is_other_than_folder_at(const FolderEntry& entry);

// The folder's entries, "." and ".." left out, as read_dir lists them: {name, isFile, isDirectory,
// isSymlink}, a name that is not UTF-8 as null with its bytes in `nameBytes`. Takes the folder
// (opened for reading).
FileResult<nlohmann::json> list_folder(Fd folder);

// Whether the entry may be replaced as a whole: the permissions of the file found there, nullopt
// when there is no file yet (and one may be made). A file this user may not write is refused as
// opening it for writing would be: a replacement must not get around its permissions. A folder
// there fails with EISDIR.
FileResult<std::optional<mode_t>> replaceable_mode(const FolderEntry& entry, bool may_create);

// The information of an open file.
FileResult<struct stat> status_of(const Fd& file);

// Whether the entry (a link itself, not followed) is the file `status` describes: another name of
// it or the same name.
bool is_same_file_at(const FolderEntry& entry, const struct stat& status);

// Makes the folder `entry` names, with `mode` less the umask; an existing entry fails with EEXIST.
FileResult<void> make_folder_at(const FolderEntry& entry, mode_t mode);

// Renames the entry `from` to `to`, replacing what `to` names as the system does.
FileResult<void> rename_at(const FolderEntry& from, const FolderEntry& to);

// How a page opens a file to write it from its own bytes (not as a whole replacement).
struct WriteOpen {
  bool append = false;      // from the end, every write (otherwise the file is emptied)
  bool create = true;       // made when missing
  bool create_new = false;  // made, and it must not exist yet
  mode_t mode = 0644;       // of a new file, less the umask
};

// Opens the entry for writing without following a link there and without waiting (a pipe in the
// file's place cannot hold the caller); what was opened must be a regular file, anything else
// fails with EINVAL and k_not_regular.
FileResult<Fd> open_for_writing_at(const FolderEntry& entry, const WriteOpen& how);

// Where a seek counts from.
enum class SeekFrom { start, current, end };

// Moves the file's position; the new position from the start. A position before the start fails
// with EINVAL.
FileResult<std::uint64_t> seek(const Fd& file, std::int64_t offset, SeekFrom from);

// Cuts or extends the file to `length` bytes; a length past the largest offset fails with EINVAL.
FileResult<void> resize(const Fd& file, std::uint64_t length);

// Whether the file was opened for reading only (false when it cannot be told).
bool is_read_only(const Fd& file);

}  // namespace shell::fs
