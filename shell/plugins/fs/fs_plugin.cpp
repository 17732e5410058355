#include "shell/plugins/fs/fs_plugin.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <optional>

#include "shell/core/app/app.h"
#include "shell/core/base/os_error.h"
#include "shell/core/base/utf8.h"
#include "shell/core/bridge/args.h"
#include "shell/core/runtime/file.h"
#include "shell/core/runtime/path.h"
#include "shell/core/bridge/channel.h"
#include "shell/plugins/fs/watcher.h"

namespace shell::fs {

namespace stdfs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Lines of a text file handed out per call of read_text_file_lines_next: big files are never
// read whole, and one answer stays small. A line longer than k_max_line_bytes is refused, so that
// one answer holds at most about k_lines_batch_bytes + k_max_line_bytes of text.
constexpr std::size_t k_lines_batch_bytes = 256 * 1024;
constexpr std::size_t k_lines_batch_count = 4096;
constexpr std::size_t k_max_line_bytes = 4 * 1024 * 1024;
constexpr std::size_t k_chunk = 64 * 1024;

// A handle's read grows its buffer by what arrives, at most this much at a time, rather than
// setting aside all the page asked for.
constexpr std::size_t k_read_step = 1024 * 1024;

// Watchers one webview may keep at a time: each holds a thread and one of the user's inotify
// instances, which all the user's programs share (128 by default).
constexpr std::size_t k_max_watchers = 16;

using Shared = FsPlugin::Shared;

constexpr std::string_view k_same_file = "the source and the destination are the same file";
constexpr std::string_view k_not_a_file = "not a regular file";

Error file_error(std::string_view doing, const stdfs::path& path, const FileError& error) {
  return Error{"failed to " + std::string(doing) + " " + path.string() + ": " + error.message};
}

Error os_error(std::string_view doing, const stdfs::path& path, int code) {
  return Error{"failed to " + std::string(doing) + " " + path.string() + ": " + os_error_text(code)};
}

Error invalid_utf8(const stdfs::path& path) {
  return Error{"failed to read " + path.string() + ": stream did not contain valid UTF-8"};
}

// ---- arguments ---------------------------------------------------------------------------------

// The member "options" (an object; missing or null is an empty one).
Result<Json> options_arg(const Invocation& invocation) {
  auto options = optional_arg<Json>(invocation, "options");
  if (!options) return std::unexpected(options.error());
  if (!*options) return Json::object();
  if (!(*options)->is_object()) return std::unexpected(invalid_args(invocation, "options", "expected an object"));
  return std::move(**options);
}

Result<std::optional<bool>> option_bool(const Invocation& invocation, const Json& options, std::string_view key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) {
    return std::unexpected(invalid_args(invocation, "options", "`" + std::string(key) + "` must be a boolean"));
  }
  return it->get<bool>();
}

Result<std::optional<mode_t>> option_mode(const Invocation& invocation, const Json& options) {
  auto it = options.find("mode");
  if (it == options.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 07777) {
    return std::unexpected(invalid_args(invocation, "options", "`mode` must be a permission number up to 0o7777"));
  }
  return static_cast<mode_t>(it->get<std::uint64_t>());
}

// A path argument made absolute: relative ones are read below the base directory that
// options[base_key] names (a number or a name); without one they are refused by the scope.
Result<stdfs::path> path_of(const Invocation& invocation, const Json& options, std::string_view key,
                            std::string_view base_key) {
  auto text = arg<std::string>(invocation, key);
  if (!text) return std::unexpected(text.error());
  if (text->empty()) return std::unexpected(invalid_args(invocation, key, "the path is empty"));
  if (text->find('\0') != std::string::npos) {
    return std::unexpected(invalid_args(invocation, key, "the path contains a NUL character"));
  }
  // The system takes no longer path either; refused here, it is never repeated in an error.
  if (text->size() >= PATH_MAX) {
    return std::unexpected(invalid_args(invocation, key, "the path is longer than " + std::to_string(PATH_MAX - 1) + " bytes"));
  }
  stdfs::path path(*text);
  auto base = options.find(base_key);
  if (path.is_absolute() || base == options.end() || base->is_null()) return path;
  std::optional<BaseDirectory> dir;
  if (base->is_number_unsigned()) {
    dir = base_directory_from_number(base->get<std::uint64_t>());
  } else if (base->is_string()) {
    dir = base_directory_from_name(base->get<std::string>());
  }
  if (!dir) {
    return std::unexpected(invalid_args(invocation, "options", "unknown base directory " + echo(base->dump())));
  }
  auto folder = invocation.app->path().resolve(*dir);
  if (!folder) return std::unexpected(folder.error());
  return *folder / path;
}

struct Target {
  stdfs::path shown;     // as the page gave it, made absolute: what errors name
  stdfs::path resolved;  // what is worked on
};

Result<Target> checked(const Shared& shared, const Invocation& invocation, const Json& options, std::string_view key,
                       std::string_view base_key = "baseDir", PathScope::Last last = PathScope::Last::follow) {
  auto path = path_of(invocation, options, key, base_key);
  if (!path) return std::unexpected(path.error());
  auto resolved = shared.scope->check(*path, last);
  if (!resolved) return std::unexpected(resolved.error());
  // A path written with a trailing "/" names a folder, as the system reads it: one that names
  // a file (or a link) is "Not a directory" instead of the file.
  const std::string& text = path->native();
  if (text.ends_with('/') || text.ends_with("/.")) {
    if (auto entry = open_folder_of(*resolved); entry && !entry->name.empty()) {
      struct stat status{};
      if (::fstatat(entry->folder.get(), entry->name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          !S_ISDIR(status.st_mode)) {
        return std::unexpected(os_error("open", *path, ENOTDIR));
      }
    }
  }
  return Target{std::move(*path), std::move(*resolved)};
}

Result<Target> checked_path(const Shared& shared, const Invocation& invocation,
                            PathScope::Last last = PathScope::Last::follow) {
  auto options = options_arg(invocation);
  if (!options) return std::unexpected(options.error());
  return checked(shared, invocation, *options, "path", "baseDir", last);
}

// Arguments that came beside a raw-bytes body, in the "args" header as a JSON object, take the
// payload's place so that the usual readers (and their texts) apply; the bytes are handed back.
Result<Bytes> take_body(Invocation& invocation) {
  auto* bytes = std::get_if<Bytes>(&invocation.payload);
  if (!bytes) return std::unexpected(invalid_args(invocation, "data", "the bytes must be sent as the request body"));
  Bytes body = std::move(*bytes);
  auto header = invocation.headers.find("args");
  Json args = Json::object();
  if (header != invocation.headers.end()) {
    args = Json::parse(header->second, nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
      return std::unexpected(Error{"invalid JSON in the command's argument header"});
    }
  }
  invocation.payload = std::move(args);
  return body;
}

// ---- results -----------------------------------------------------------------------------------

double ms(const timespec& time) {
  return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(time.tv_nsec / 1000000);
}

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

Result<struct stat> stat_at(const Target& target) {
  auto entry = open_folder_of(target.resolved);
  if (!entry) return std::unexpected(file_error("get info of", target.shown, entry.error()));
  struct stat status{};
  const char* name = entry->name.empty() ? "" : entry->name.c_str();
  int flags = AT_SYMLINK_NOFOLLOW | (entry->name.empty() ? AT_EMPTY_PATH : 0);
  if (::fstatat(entry->folder.get(), name, &status, flags) != 0) return std::unexpected(os_error("get info of", target.shown, errno));
  return status;
}

// ---- resources ---------------------------------------------------------------------------------

// An open file of a page: one call at a time works on it.
struct FileHandle {
  std::mutex mutex;
  Fd fd;
};

struct LineReader {
  std::mutex mutex;
  Fd fd;
  stdfs::path shown;
  std::string pending;      // read but not yet handed out
  std::size_t scanned = 0;  // how much of `pending` is known to hold no line end
  bool at_end = false;
  std::optional<Error> failed;  // a line too long: every later call answers it too
};

// ---- commands ----------------------------------------------------------------------------------

using Work = Result<Json> (*)(const Shared&, Invocation&);
using ByteWork = Result<Bytes> (*)(const Shared&, Invocation&);

Result<Bytes> read_whole(const Shared& shared, Invocation& invocation) {
  auto target = checked_path(shared, invocation);
  if (!target) return std::unexpected(target.error());
  auto fd = open_regular_no_links(target->resolved);
  if (!fd) return std::unexpected(file_error("open", target->shown, fd.error()));
  auto bytes = read_all_bytes(*fd);
  if (!bytes) return std::unexpected(file_error("read", target->shown, bytes.error()));
  return std::move(*bytes);
}

Result<Json> read_text(const Shared& shared, Invocation& invocation) {
  auto target = checked_path(shared, invocation);
  if (!target) return std::unexpected(target.error());
  auto fd = open_regular_no_links(target->resolved);
  if (!fd) return std::unexpected(file_error("open", target->shown, fd.error()));
  auto text = read_all(*fd);
  if (!text) return std::unexpected(file_error("read", target->shown, text.error()));
  if (!is_utf8(*text)) return std::unexpected(invalid_utf8(target->shown));
  return Json(std::move(*text));
}

// Whether the entry may be replaced as a whole: the permissions of the file found there, nullopt
// when there is no file yet (and one may be made). A file this user may not write is refused as
// opening it for writing would be: a replacement must not get around its permissions.
Result<std::optional<mode_t>> replaceable(const FolderEntry& entry, const stdfs::path& shown, bool may_create,
                                          std::string_view doing_for_folder) {
  struct stat status{};
  if (::fstatat(entry.folder.get(), entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT || !may_create) return std::unexpected(os_error("open", shown, errno));
    return std::nullopt;
  }
  if (S_ISDIR(status.st_mode)) return std::unexpected(os_error(doing_for_folder, shown, EISDIR));
  // Anything but a file (a link put in its place meanwhile) is replaced as a new file is made.
  if (!S_ISREG(status.st_mode)) return std::nullopt;
  if (::faccessat(entry.folder.get(), entry.name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(os_error("open", shown, errno));
  }
  return static_cast<mode_t>(status.st_mode & 07777);
}

Result<Json> write_whole(const Shared& shared, Invocation& invocation, std::string_view bytes) {
  auto options = options_arg(invocation);
  if (!options) return std::unexpected(options.error());
  auto append = option_bool(invocation, *options, "append");
  auto create = option_bool(invocation, *options, "create");
  auto create_new = option_bool(invocation, *options, "createNew");
  auto mode = option_mode(invocation, *options);
  if (!append) return std::unexpected(append.error());
  if (!create) return std::unexpected(create.error());
  if (!create_new) return std::unexpected(create_new.error());
  if (!mode) return std::unexpected(mode.error());
  auto target = checked(shared, invocation, *options, "path");
  if (!target) return std::unexpected(target.error());
  auto entry = open_folder_of(target->resolved);
  if (!entry) return std::unexpected(file_error("open", target->shown, entry.error()));
  if (entry->name.empty()) return std::unexpected(os_error("write", target->shown, EISDIR));

  const bool may_create = create->value_or(true);
  if (append->value_or(false) || create_new->value_or(false)) {
    int flags = O_WRONLY | (append->value_or(false) ? O_APPEND : O_TRUNC);
    if (create_new->value_or(false)) {
      flags |= O_CREAT | O_EXCL;
    } else if (may_create) {
      flags |= O_CREAT;
    }
    // Non-blocking, so that a pipe in the file's place cannot hold the worker until someone reads.
    Fd fd(::openat(entry->folder.get(), entry->name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                   mode->value_or(0644)));
    if (!fd.is_open()) return std::unexpected(os_error("open", target->shown, errno));
    struct stat status{};
    if (::fstat(fd.get(), &status) != 0) return std::unexpected(os_error("open", target->shown, errno));
    if (!S_ISREG(status.st_mode)) {
      return std::unexpected(Error{"failed to open " + target->shown.string() + ": " + std::string(k_not_a_file)});
    }
    if (auto written = write_all(fd, bytes); !written) return std::unexpected(file_error("write", target->shown, written.error()));
    if (auto closed = fd.close(); !closed) return std::unexpected(file_error("write", target->shown, closed.error()));
    return nullptr;
  }
  // A whole file is replaced at once, keeping the permissions of the one it replaces.
  auto replacing = replaceable(*entry, target->shown, may_create, "write");
  if (!replacing) return std::unexpected(replacing.error());
  ReplaceOptions how{.mode = mode->value_or(0644)};
  if (*replacing && !*mode) how = {.mode = **replacing, .exact_mode = true};
  if (auto replaced = replace_file_at(entry->folder, entry->name, bytes, how); !replaced) {
    return std::unexpected(file_error("write", target->shown, replaced.error()));
  }
  return nullptr;
}

Result<Json> write_bytes(const Shared& shared, Invocation& invocation) {
  auto body = take_body(invocation);
  if (!body) return std::unexpected(body.error());
  return write_whole(shared, invocation,
                     std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
}

Result<Json> write_text(const Shared& shared, Invocation& invocation) {
  if (std::holds_alternative<Bytes>(invocation.payload)) return write_bytes(shared, invocation);
  auto data = arg<std::string>(invocation, "data");
  if (!data) return std::unexpected(data.error());
  return write_whole(shared, invocation, *data);
}

Result<Json> stat_command(const Shared& shared, Invocation& invocation, PathScope::Last last) {
  auto target = checked_path(shared, invocation, last);
  if (!target) return std::unexpected(target.error());
  auto status = stat_at(*target);
  if (!status) return std::unexpected(status.error());
  return file_info(*status);
}

Result<Json> exists(const Shared& shared, Invocation& invocation) {
  auto target = checked_path(shared, invocation);
  if (!target) return std::unexpected(target.error());
  auto entry = open_folder_of(target->resolved);
  if (!entry) {
    if (entry.error().code == ENOENT || entry.error().code == ENOTDIR) return false;
    return std::unexpected(file_error("get info of", target->shown, entry.error()));
  }
  if (entry->name.empty()) return true;
  struct stat ignored{};
  if (::fstatat(entry->folder.get(), entry->name.c_str(), &ignored, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::unexpected(os_error("get info of", target->shown, errno));
}

Result<Json> mkdir(const Shared& shared, Invocation& invocation) {
  auto options = options_arg(invocation);
  if (!options) return std::unexpected(options.error());
  auto recursive = option_bool(invocation, *options, "recursive");
  auto mode = option_mode(invocation, *options);
  if (!recursive) return std::unexpected(recursive.error());
  if (!mode) return std::unexpected(mode.error());
  auto target = checked(shared, invocation, *options, "path");
  if (!target) return std::unexpected(target.error());
  if (recursive->value_or(false)) {
    auto made = create_folders_no_links(target->resolved, mode->value_or(0777));
    if (!made) return std::unexpected(file_error("create directory", target->shown, made.error()));
    return nullptr;
  }
  auto entry = open_folder_of(target->resolved);
  if (!entry) return std::unexpected(file_error("create directory", target->shown, entry.error()));
  if (entry->name.empty() || ::mkdirat(entry->folder.get(), entry->name.c_str(), mode->value_or(0777)) != 0) {
    return std::unexpected(os_error("create directory", target->shown, entry->name.empty() ? EEXIST : errno));
  }
  return nullptr;
}

Result<Json> read_dir(const Shared& shared, Invocation& invocation) {
  auto target = checked_path(shared, invocation);
  if (!target) return std::unexpected(target.error());
  auto fd = open_no_links(target->resolved, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(file_error("read directory", target->shown, fd.error()));
  const int folder = fd->get();
  DIR* dir = ::fdopendir(fd->get());
  if (!dir) return std::unexpected(os_error("read directory", target->shown, errno));
  fd->release();
  std::unique_ptr<DIR, int (*)(DIR*)> owned(dir, ::closedir);
  Json entries = Json::array();
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat status{};
      if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISLNK(status.st_mode) ? DT_LNK : S_ISREG(status.st_mode) ? DT_REG : DT_UNKNOWN;
      }
    }
    Json listed{{"name", name}, {"isFile", type == DT_REG}, {"isDirectory", type == DT_DIR}, {"isSymlink", type == DT_LNK}};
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

// Whether the entry is a folder itself (a link to one is not).
bool is_folder_at(const FolderEntry& entry) {
  struct stat status{};
  return ::fstatat(entry.folder.get(), entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

Result<Json> remove(const Shared& shared, Invocation& invocation) {
  auto options = options_arg(invocation);
  if (!options) return std::unexpected(options.error());
  auto recursive = option_bool(invocation, *options, "recursive");
  if (!recursive) return std::unexpected(recursive.error());
  auto target = checked(shared, invocation, *options, "path", "baseDir", PathScope::Last::keep);
  if (!target) return std::unexpected(target.error());
  auto entry = open_folder_of(target->resolved);
  if (!entry) return std::unexpected(file_error("remove", target->shown, entry.error()));
  if (entry->name.empty()) return std::unexpected(os_error("remove", target->shown, EBUSY));
  if (recursive->value_or(false) && is_folder_at(*entry)) {
    if (auto whole = shared.scope->check_tree(target->shown); !whole) return std::unexpected(whole.error());
  }
  auto removed = remove_at(entry->folder, entry->name, recursive->value_or(false));
  if (!removed) return std::unexpected(file_error("remove", target->shown, removed.error()));
  return nullptr;
}

Result<Json> rename(const Shared& shared, Invocation& invocation) {
  auto options = options_arg(invocation);
  if (!options) return std::unexpected(options.error());
  auto from = checked(shared, invocation, *options, "oldPath", "oldPathBaseDir", PathScope::Last::keep);
  if (!from) return std::unexpected(from.error());
  auto to = checked(shared, invocation, *options, "newPath", "newPathBaseDir", PathScope::Last::keep);
  if (!to) return std::unexpected(to.error());
  auto from_entry = open_folder_of(from->resolved);
  if (!from_entry) return std::unexpected(file_error("rename", from->shown, from_entry.error()));
  // A folder takes everything below it along: the scope must cover all of that where it is now.
  if (!from_entry->name.empty() && is_folder_at(*from_entry)) {
    if (auto whole = shared.scope->check_tree(from->shown); !whole) return std::unexpected(whole.error());
  }
  auto to_entry = open_folder_of(to->resolved);
  if (!to_entry) return std::unexpected(file_error("rename to", to->shown, to_entry.error()));
  if (from_entry->name.empty() || to_entry->name.empty() ||
      ::renameat(from_entry->folder.get(), from_entry->name.c_str(), to_entry->folder.get(), to_entry->name.c_str()) != 0) {
    return std::unexpected(os_error("rename", from->shown, from_entry->name.empty() || to_entry->name.empty() ? EBUSY : errno));
  }
  return nullptr;
}

Result<Json> copy_file(const Shared& shared, Invocation& invocation) {
  auto options = options_arg(invocation);
  if (!options) return std::unexpected(options.error());
  auto from = checked(shared, invocation, *options, "fromPath", "fromPathBaseDir");
  if (!from) return std::unexpected(from.error());
  auto to = checked(shared, invocation, *options, "toPath", "toPathBaseDir");
  if (!to) return std::unexpected(to.error());
  auto source = open_regular_no_links(from->resolved);
  if (!source) return std::unexpected(file_error("open", from->shown, source.error()));
  struct stat status{};
  if (::fstat(source->get(), &status) != 0) return std::unexpected(os_error("open", from->shown, errno));
  auto entry = open_folder_of(to->resolved);
  if (!entry) return std::unexpected(file_error("open", to->shown, entry.error()));
  if (entry->name.empty()) return std::unexpected(os_error("open", to->shown, EISDIR));
  // Copying a file onto itself (the same path, a link to it, another hard link) would only lose it.
  struct stat existing{};
  if (::fstatat(entry->folder.get(), entry->name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      existing.st_dev == status.st_dev && existing.st_ino == status.st_ino) {
    return std::unexpected(Error{"failed to copy " + from->shown.string() + " to " + to->shown.string() + ": " +
                                 std::string(k_same_file)});
  }
  auto replacing = replaceable(*entry, to->shown, true, "open");
  if (!replacing) return std::unexpected(replacing.error());
  // The copy replaces the destination as a whole, so that a copy cut short leaves the old file.
  const Fd& from_fd = *source;
  auto fill = [&from_fd](const Fd& copy) -> FileResult<void> {
    if (::lseek(from_fd.get(), 0, SEEK_SET) != 0) {
      return std::unexpected(FileError{{os_error_text(errno)}, errno, FileError::Step::read});
    }
    return copy_bytes(from_fd, copy);
  };
  const ReplaceOptions how{.mode = static_cast<mode_t>(status.st_mode & 07777), .exact_mode = true};
  auto copied = replace_file_at(entry->folder, entry->name, fill, how);
  if (!copied) return std::unexpected(file_error("copy to", to->shown, copied.error()));
  return nullptr;
}

Result<Json> truncate(const Shared& shared, Invocation& invocation) {
  auto length = optional_arg_u64(invocation, "len");
  if (!length) return std::unexpected(length.error());
  auto target = checked_path(shared, invocation);
  if (!target) return std::unexpected(target.error());
  auto fd = open_regular_no_links(target->resolved, O_WRONLY);
  if (!fd) return std::unexpected(file_error("open", target->shown, fd.error()));
  if (::ftruncate(fd->get(), static_cast<off_t>(length->value_or(0))) != 0) {
    return std::unexpected(os_error("truncate", target->shown, errno));
  }
  return nullptr;
}

// ---- lines -------------------------------------------------------------------------------------

Result<Json> read_lines(const Shared& shared, Invocation& invocation) {
  auto target = checked_path(shared, invocation);
  if (!target) return std::unexpected(target.error());
  auto fd = open_regular_no_links(target->resolved);
  if (!fd) return std::unexpected(file_error("open", target->shown, fd.error()));
  auto reader = std::make_shared<LineReader>();
  reader->fd = std::move(*fd);
  reader->shown = target->shown;
  return invocation.resources->add(reader);
}

Result<Json> read_lines_next(const Shared&, Invocation& invocation) {
  auto rid = arg_u32(invocation, "rid");
  if (!rid) return std::unexpected(rid.error());
  auto reader = invocation.resources->get<LineReader>(*rid);
  if (!reader) return std::unexpected(reader.error());
  LineReader& r = **reader;
  std::lock_guard lock(r.mutex);
  if (r.failed) return std::unexpected(*r.failed);
  Json lines = Json::array();
  std::size_t bytes = 0;
  std::size_t start = 0;  // where the next line begins in r.pending
  auto take = [&](std::string_view line) -> Result<void> {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!is_utf8(line)) return std::unexpected(invalid_utf8(r.shown));
    lines.push_back(std::string(line));
    bytes += line.size();
    return {};
  };
  for (;;) {
    // Each byte is searched once: r.scanned remembers how far the last search came.
    std::size_t end = r.pending.find('\n', std::max(start, r.scanned));
    if (end != std::string::npos) {
      if (end - start > k_max_line_bytes) break;
      if (auto taken = take(std::string_view(r.pending).substr(start, end - start)); !taken) {
        return std::unexpected(taken.error());
      }
      start = end + 1;
      r.scanned = start;
      if (bytes >= k_lines_batch_bytes || lines.size() >= k_lines_batch_count) break;
      continue;
    }
    r.scanned = r.pending.size();
    if (r.pending.size() - start > k_max_line_bytes) break;
    if (r.at_end) {
      if (start < r.pending.size()) {
        if (auto taken = take(std::string_view(r.pending).substr(start)); !taken) return std::unexpected(taken.error());
      }
      start = r.pending.size();
      break;
    }
    if (start > 0) {
      r.pending.erase(0, start);
      r.scanned -= start;
      start = 0;
    }
    const std::size_t used = r.pending.size();
    r.pending.resize(used + k_chunk);
    const auto got = read_some(r.fd, r.pending.data() + used, k_chunk);
    r.pending.resize(used + got.value_or(0));
    if (!got) return std::unexpected(file_error("read", r.shown, got.error()));
    if (*got == 0) r.at_end = true;
  }
  r.pending.erase(0, start);
  r.scanned -= std::min(r.scanned, start);
  // A line over the cap ends the reading for good; the lines before it are handed out first.
  const bool too_long = r.pending.size() > k_max_line_bytes && r.pending.find('\n') > k_max_line_bytes;
  if (too_long) {
    r.failed = Error{"failed to read " + r.shown.string() + ": a line is longer than " +
                     std::to_string(k_max_line_bytes) + " bytes"};
    r.pending = std::string();
    if (lines.empty()) return std::unexpected(*r.failed);
  }
  const bool done = r.at_end && r.pending.empty() && !too_long;
  return Json{{"lines", std::move(lines)}, {"done", done}};
}

// ---- handles -----------------------------------------------------------------------------------

Result<Json> open_handle(const Shared& shared, Invocation& invocation, bool create_command) {
  auto options = options_arg(invocation);
  if (!options) return std::unexpected(options.error());
  std::optional<bool> read = false, write = true, append = false, truncate = true, create = true, create_new = false;
  if (!create_command) {
    const std::array<std::pair<const char*, std::optional<bool>*>, 6> flags{{{"read", &read},
                                                                            {"write", &write},
                                                                            {"append", &append},
                                                                            {"truncate", &truncate},
                                                                            {"create", &create},
                                                                            {"createNew", &create_new}}};
    for (auto& [key, value] : flags) {
      auto given = option_bool(invocation, *options, key);
      if (!given) return std::unexpected(given.error());
      *value = *given;
    }
    // Nothing asked for: read only, as a plain open does.
    if (!read.value_or(false) && !write.value_or(false) && !append.value_or(false)) read = true;
  }
  auto mode = option_mode(invocation, *options);
  if (!mode) return std::unexpected(mode.error());
  const bool writes = write.value_or(false) || append.value_or(false);
  int flags = read.value_or(false) && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  if (append.value_or(false)) flags |= O_APPEND;
  if (truncate.value_or(false) && writes) flags |= O_TRUNC;
  if (create_new.value_or(false)) {
    flags |= O_CREAT | O_EXCL;
  } else if (create.value_or(false) && writes) {
    flags |= O_CREAT;
  }
  auto target = checked(shared, invocation, *options, "path");
  if (!target) return std::unexpected(target.error());
  // A regular file, opened without waiting, whether for reading or writing.
  auto fd = open_regular_no_links(target->resolved, flags, mode->value_or(0644));
  if (!fd) return std::unexpected(file_error("open", target->shown, fd.error()));
  auto handle = std::make_shared<FileHandle>();
  handle->fd = std::move(*fd);
  return invocation.resources->add(handle);
}

Result<std::shared_ptr<FileHandle>> handle_arg(const Invocation& invocation) {
  auto rid = arg_u32(invocation, "rid");
  if (!rid) return std::unexpected(rid.error());
  return invocation.resources->get<FileHandle>(*rid);
}

Error handle_error(int code) { return Error{os_error_text(code)}; }

Result<Bytes> read_handle(const Shared&, Invocation& invocation) {
  auto length = arg_u32(invocation, "len");
  if (!length) return std::unexpected(length.error());
  auto handle = handle_arg(invocation);
  if (!handle) return std::unexpected(handle.error());
  std::lock_guard lock((*handle)->mutex);
  // `len` is only the most the page wants: the buffer grows by what the file gives.
  Bytes bytes;
  const std::size_t wanted = *length;
  while (bytes.size() < wanted) {
    const std::size_t used = bytes.size();
    const std::size_t room = std::min(wanted - used, k_read_step);
    bytes.resize(used + room);
    const auto got = read_some((*handle)->fd, bytes.data() + used, room);
    bytes.resize(used + got.value_or(0));
    if (!got) return std::unexpected(Error{got.error().message});
    if (*got == 0) break;
  }
  return bytes;
}

Result<Json> write_handle(const Shared&, Invocation& invocation) {
  auto body = take_body(invocation);
  if (!body) return std::unexpected(body.error());
  auto handle = handle_arg(invocation);
  if (!handle) return std::unexpected(handle.error());
  std::lock_guard lock((*handle)->mutex);
  if (auto written = write_all((*handle)->fd, std::span<const std::uint8_t>(*body)); !written) {
    return std::unexpected(Error{written.error().message});
  }
  return body->size();
}

Result<Json> seek(const Shared&, Invocation& invocation) {
  auto offset = arg_value(invocation, "offset");
  if (!offset) return std::unexpected(offset.error());
  if (!(*offset)->is_number_integer() ||
      ((*offset)->is_number_unsigned() && (*offset)->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(invalid_args(invocation, "offset", "expected an integer"));
  }
  auto whence = arg_u32(invocation, "whence");
  if (!whence) return std::unexpected(whence.error());
  if (*whence > 2) return std::unexpected(invalid_args(invocation, "whence", "expected 0 (start), 1 (current) or 2 (end)"));
  auto handle = handle_arg(invocation);
  if (!handle) return std::unexpected(handle.error());
  std::lock_guard lock((*handle)->mutex);
  const int from = *whence == 0 ? SEEK_SET : *whence == 1 ? SEEK_CUR : SEEK_END;
  const off_t at = ::lseek((*handle)->fd.get(), static_cast<off_t>((*offset)->get<std::int64_t>()), from);
  if (at < 0 && errno == EINVAL) {
    // The only other cause, an unknown `whence`, was refused above.
    return std::unexpected(Error{"failed to seek: the position would lie before the start of the file"});
  }
  if (at < 0) return std::unexpected(handle_error(errno));
  return static_cast<std::uint64_t>(at);
}

Result<Json> fstat(const Shared&, Invocation& invocation) {
  auto handle = handle_arg(invocation);
  if (!handle) return std::unexpected(handle.error());
  struct stat status{};
  if (::fstat((*handle)->fd.get(), &status) != 0) return std::unexpected(handle_error(errno));
  return file_info(status);
}

Result<Json> ftruncate(const Shared&, Invocation& invocation) {
  auto length = optional_arg_u64(invocation, "len");
  if (!length) return std::unexpected(length.error());
  if (length->value_or(0) > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::unexpected(invalid_args(invocation, "len", "the length must be at most " +
                                                               std::to_string(std::numeric_limits<off_t>::max())));
  }
  auto handle = handle_arg(invocation);
  if (!handle) return std::unexpected(handle.error());
  const int fd = (*handle)->fd.get();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
    return std::unexpected(Error{"failed to truncate: the file was opened for reading only"});
  }
  if (::ftruncate(fd, static_cast<off_t>(length->value_or(0))) != 0) return std::unexpected(handle_error(errno));
  return nullptr;
}

// ---- watching ----------------------------------------------------------------------------------

Result<Json> watch(const Shared& shared, Invocation& invocation) {
  auto options = options_arg(invocation);
  if (!options) return std::unexpected(options.error());
  auto recursive = option_bool(invocation, *options, "recursive");
  if (!recursive) return std::unexpected(recursive.error());
  std::chrono::milliseconds delay{0};
  if (auto it = options->find("delayMs"); it != options->end() && !it->is_null()) {
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 3600000) {
      return std::unexpected(invalid_args(invocation, "options", "`delayMs` must be a number of milliseconds"));
    }
    delay = std::chrono::milliseconds(it->get<std::uint64_t>());
  }
  auto texts = arg<std::vector<std::string>>(invocation, "paths");
  if (!texts) return std::unexpected(texts.error());
  if (texts->empty()) return std::unexpected(invalid_args(invocation, "paths", "the list of paths is empty"));
  auto channel = arg_channel(invocation, "onEvent");
  if (!channel) return std::unexpected(channel.error());
  std::vector<Watcher::Target> paths;
  Json one = *std::get_if<Json>(&invocation.payload);
  for (const auto& text : *texts) {
    one["path"] = text;
    Invocation each{.command = invocation.command, .payload = one};
    each.app = invocation.app;
    auto target = checked(shared, each, *options, "path");
    if (!target) return std::unexpected(target.error());
    paths.push_back({std::move(target->shown), std::move(target->resolved)});
  }
  // The watcher takes its place in the table before it starts, so that parallel calls cannot
  // start more watchers than the cap allows, even for a moment.
  auto watcher = std::make_shared<Watcher>();
  auto rid = invocation.resources->add_within(watcher, k_max_watchers);
  if (!rid) {
    return std::unexpected(Error{"failed to watch " + paths.front().shown.string() + ": the page keeps " +
                                 std::to_string(k_max_watchers) + " watchers already, the most it may"});
  }
  auto scope = shared.scope;
  auto started = watcher->start(
      paths, recursive->value_or(false), delay, [channel = *channel](Json event) { channel.send_json(std::move(event)); },
      [scope](const stdfs::path& path) { return scope->check(path, PathScope::Last::keep).has_value(); });
  if (!started) {
    invocation.resources->close_if_holds(*rid, watcher.get());
    return std::unexpected(started.error());
  }
  return *rid;
}

Result<Json> unwatch(const Shared&, Invocation& invocation) {
  auto rid = arg_u32(invocation, "rid");
  if (!rid) return std::unexpected(rid.error());
  auto watcher = invocation.resources->get<Watcher>(*rid);
  if (!watcher) return std::unexpected(watcher.error());
  auto closed = invocation.resources->close(*rid);
  if (!closed) return std::unexpected(closed.error());
  return nullptr;
}

}  // namespace

FsPlugin::FsPlugin() : Plugin(std::string(k_plugin_name)) {
  // Every command runs on the async runtime: disks can be slow, and the window must not wait. A
  // webview's commands run one after another in the order their handlers were called, which is
  // the order the page issued them, so that a later write never lands before an earlier one.
  auto json = [this](std::string name, auto work) {
    add_command(std::move(name), [shared = shared_, work](Invocation invocation) {
      App* app = invocation.app;
      std::string key = invocation.webview_label;
      app->async_runtime().spawn_in_order(std::move(key), [shared, work, invocation = std::move(invocation)]() mutable {
        invocation.reply.respond(work(*shared, invocation));
      });
    });
  };
  auto bytes = [this](std::string name, ByteWork work) {
    add_command(std::move(name), [shared = shared_, work](Invocation invocation) {
      App* app = invocation.app;
      std::string key = invocation.webview_label;
      app->async_runtime().spawn_in_order(std::move(key), [shared, work, invocation = std::move(invocation)]() mutable {
        auto result = work(*shared, invocation);
        if (!result) return (void)invocation.reply.reject(result.error().message);
        invocation.reply.resolve_bytes(std::move(*result));
      });
    });
  };
  bytes("read_file", read_whole);
  json("read_text_file", read_text);
  json("write_file", write_bytes);
  json("write_text_file", write_text);
  json("stat", [](const Shared& s, Invocation& i) { return stat_command(s, i, PathScope::Last::follow); });
  json("lstat", [](const Shared& s, Invocation& i) { return stat_command(s, i, PathScope::Last::keep); });
  json("exists", exists);
  json("mkdir", mkdir);
  json("read_dir", read_dir);
  json("remove", remove);
  json("rename", rename);
  json("copy_file", copy_file);
  json("truncate", truncate);
  json("read_text_file_lines", read_lines);
  json("read_text_file_lines_next", read_lines_next);
  json("open", [](const Shared& s, Invocation& i) { return open_handle(s, i, false); });
  json("create", [](const Shared& s, Invocation& i) { return open_handle(s, i, true); });
  bytes("read", read_handle);
  json("write", write_handle);
  json("seek", seek);
  json("fstat", fstat);
  json("ftruncate", ftruncate);
  json("watch", watch);
  json("unwatch", unwatch);
}

Result<void> FsPlugin::start(App& app, const nlohmann::json*) {
  // The dialog plug-in adds what the user picks to the same grants: the first to start makes them.
  app.manage(std::make_shared<PathGrants>());
  shared_->scope = std::make_shared<const PathScope>(app.global_scope(k_plugin_name), app.path(),
                                                     app.state<std::shared_ptr<PathGrants>>());
  return {};
}

std::unique_ptr<Plugin> init() { return std::make_unique<FsPlugin>(); }

}  // namespace shell::fs
