#pragma once

// The fs plug-in's own calls of the system (POSIX and Linux) beside the file layer's: file
// information, a folder's listing, whether an entry is a folder or may be replaced. The commands
// in fs_plugin.cpp word the errors; a port to another system replaces this file and the watcher.

#include <sys/stat.h>
#include <sys/types.h>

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

}  // namespace shell::fs
