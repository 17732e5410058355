#include "shell/plugins/fs/fs_plugin.h"

#include <climits>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <variant>

#include "shell/core/app/app.h"
#include "shell/core/base/os_error.h"
#include "shell/core/base/utf8.h"
#include "shell/core/bridge/args.h"
#include "shell/core/bridge/channel.h"
#include "shell/core/bridge/transport.h"
#include "shell/core/runtime/file.h"
#include "shell/core/runtime/memory_file.h"
#include "shell/core/runtime/path.h"
#include "shell/plugins/fs/inotify_watcher.h"
#include "shell/plugins/fs/posix_fs.h"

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

// The largest file read_file and read_text_file answer whole: the page's buffer, and the program's
// copy where an answer goes back in its response, are made at once for all of it.
constexpr std::uint64_t k_max_whole_file = 1024ULL * 1024 * 1024;

// Watchers one webview may keep at a time: each holds a thread and one of the user's inotify
// instances, which all the user's programs share (128 by default).
constexpr std::size_t k_max_watchers = 16;

using Shared = FsPlugin::Shared;

constexpr std::string_view k_same_file = "the source and the destination are the same file";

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
Result<Json> options_arg(const Call& call) {
  auto options = SHELL_TRY(optional_arg<Json>(call, "options"));
  if (!options) return Json::object();
  if (!options->is_object()) return std::unexpected(invalid_args(call, "options", "expected an object"));
  return std::move(*options);
}

Result<std::optional<mode_t>> option_mode(const Call& call, const Json& options) {
  auto it = options.find("mode");
  if (it == options.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 07777) {
    return std::unexpected(invalid_args(call, "options", "`mode` must be a permission number up to 0o7777"));
  }
  return static_cast<mode_t>(it->get<std::uint64_t>());
}

// A path argument made absolute: relative ones are read below the base directory that
// options[base_key] names (a number or a name); without one they are refused by the scope.
Result<stdfs::path> path_of(const Shared& shared, const Call& call, const Json& options, std::string_view key,
                            std::string_view base_key) {
  auto text = SHELL_TRY(arg<std::string>(call, key));
  if (text.empty()) return std::unexpected(invalid_args(call, key, "the path is empty"));
  if (text.find('\0') != std::string::npos) {
    return std::unexpected(invalid_args(call, key, "the path contains a NUL character"));
  }
  // The system takes no longer path either; refused here, it is never repeated in an error.
  if (text.size() >= PATH_MAX) {
    return std::unexpected(
        invalid_args(call, key, "the path is longer than " + std::to_string(PATH_MAX - 1) + " bytes"));
  }
  stdfs::path path(text);
  auto base = options.find(base_key);
  if (path.is_absolute() || base == options.end() || base->is_null()) return path;
  std::optional<BaseDirectory> dir;
  if (base->is_number_unsigned()) {
    dir = base_directory_from_number(base->get<std::uint64_t>());
  } else if (base->is_string()) {
    dir = base_directory_from_name(base->get<std::string>());
  }
  if (!dir) {
    return std::unexpected(invalid_args(call, "options", "unknown base directory " + echo(base->dump())));
  }
  auto folder = SHELL_TRY(shared.paths->resolve(*dir));
  return folder / path;
}

struct Target {
  stdfs::path shown;     // as the page gave it, made absolute: what errors name
  stdfs::path resolved;  // what is worked on
};

Result<Target> checked(const Shared& shared, const Call& call, const Json& options, std::string_view key,
                       std::string_view base_key = "baseDir", PathScope::Last last = PathScope::Last::follow) {
  auto path = SHELL_TRY(path_of(shared, call, options, key, base_key));
  auto resolved = SHELL_TRY(shared.scope->check(path, last));
  // A path written with a trailing "/" names a folder, as the system reads it: one that names
  // a file (or a link) is "Not a directory" instead of the file.
  const std::string& text = path.native();
  if (text.ends_with('/') || text.ends_with("/.")) {
    if (auto entry = open_folder_of(resolved); entry && !entry->name.empty() && is_other_than_folder_at(*entry)) {
      return std::unexpected(os_error("open", path, ENOTDIR));
    }
  }
  return Target{std::move(path), std::move(resolved)};
}

Result<Target> checked_path(const Shared& shared, const Call& call, PathScope::Last last = PathScope::Last::follow) {
  auto options = SHELL_TRY(options_arg(call));
  return checked(shared, call, options, "path", "baseDir", last);
}

// A raw-bytes body as it came: in memory, or (a large one, sent beside its request) in a memory
// file, which is copied by the kernel into the file it is written to.
struct Body {
  std::variant<Bytes, FileBytes> bytes;

  std::size_t size() const {
    return std::visit([](const auto& held) { return held.size(); }, bytes);
  }
  FileResult<void> write_to(const Fd& fd) const {
    if (const auto* held = std::get_if<FileBytes>(&bytes)) return write_all(fd, *held);
    return write_all(fd, std::span<const std::uint8_t>(std::get<Bytes>(bytes)));
  }
};

// Arguments that came beside a raw-bytes body, in the "args" header as a JSON object, take the
// payload's place so that the usual readers (and their texts) apply; the bytes are handed back.
Result<Body> take_body(Call& call) {
  Body body;
  if (auto* bytes = std::get_if<Bytes>(&call.payload)) {
    body.bytes = std::move(*bytes);
  } else if (auto* file = std::get_if<FileBytes>(&call.payload)) {
    body.bytes = std::move(*file);
  } else {
    return std::unexpected(invalid_args(call, "data", "the bytes must be sent as the request body"));
  }
  auto header = call.headers.find("args");
  Json args = Json::object();
  if (header != call.headers.end()) {
    args = Json::parse(header->second, nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
      return std::unexpected(Error{"invalid JSON in the command's argument header"});
    }
  }
  call.payload = std::move(args);
  return body;
}

// ---- results -----------------------------------------------------------------------------------

Result<struct stat> stat_at(const Target& target) {
  auto entry = open_folder_of(target.resolved);
  if (!entry) return std::unexpected(file_error("get info of", target.shown, entry.error()));
  auto status = status_at(*entry);
  if (!status) return std::unexpected(file_error("get info of", target.shown, status.error()));
  return *status;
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

// The commands, named as pages name them, with the helpers they share.
namespace commands {

// A large file is answered with the file itself, opened for reading only, and its length when it
// was opened: the road that takes the answer reads the bytes once, straight from the disk's file
// into where they go (the page's buffer, as a rule), and no buffer of the program holds them on the
// way. A file that is shorter than that length by the time it is read fails that read rather than
// give fewer bytes; one that grew gives that length. A small file is read into memory at once.
// The size of a file opened to be read whole, at most k_max_whole_file.
Result<std::uint64_t> whole_file_size(const Fd& fd, const stdfs::path& shown) {
  auto status = status_of(fd);
  if (!status) return std::unexpected(file_error("read", shown, status.error()));
  const auto size = static_cast<std::uint64_t>(status->st_size);
  if (size > k_max_whole_file) {
    return std::unexpected(Error{"failed to read " + shown.string() + ": the file is larger than " +
                                 std::to_string(k_max_whole_file) + " bytes"});
  }
  return size;
}

Result<AnswerBody> read_file(const Shared& shared, Call& call) {
  auto target = SHELL_TRY(checked_path(shared, call));
  auto fd = open_regular_no_links(target.resolved);
  if (!fd) return std::unexpected(file_error("open", target.shown, fd.error()));
  const std::uint64_t size = SHELL_TRY(whole_file_size(*fd, target.shown));
  if (size >= k_min_answer_aside) return AnswerBody(FileBytes(std::move(*fd), static_cast<std::size_t>(size)));
  auto bytes = read_all_bytes(*fd);
  if (!bytes) return std::unexpected(file_error("read", target.shown, bytes.error()));
  return AnswerBody(std::move(*bytes));
}

Result<Json> read_text_file(const Shared& shared, Call& call) {
  auto target = SHELL_TRY(checked_path(shared, call));
  auto fd = open_regular_no_links(target.resolved);
  if (!fd) return std::unexpected(file_error("open", target.shown, fd.error()));
  SHELL_TRY(whole_file_size(*fd, target.shown));
  auto text = read_all(*fd);
  if (!text) return std::unexpected(file_error("read", target.shown, text.error()));
  if (!is_utf8(*text)) return std::unexpected(invalid_utf8(target.shown));
  return Json(std::move(*text));
}

// Whether the entry may be replaced as a whole (see replaceable_mode): a folder there is named
// with `doing_for_folder`, any other refusal as a failed open.
Result<std::optional<mode_t>> replaceable(const FolderEntry& entry, const stdfs::path& shown, bool may_create,
                                          std::string_view doing_for_folder) {
  auto mode = replaceable_mode(entry, may_create);
  if (!mode)
    return std::unexpected(file_error(mode.error().code == EISDIR ? doing_for_folder : "open", shown, mode.error()));
  return *mode;
}

// Writes the new content from the file's position.
using Writer = std::function<FileResult<void>(const Fd& file)>;

Result<Json> write_whole(const Shared& shared, Call& call, const Writer& write_content) {
  auto options = SHELL_TRY(options_arg(call));
  auto append = SHELL_TRY(member_bool(call, "options", options, "append"));
  auto create = SHELL_TRY(member_bool(call, "options", options, "create"));
  auto create_new = SHELL_TRY(member_bool(call, "options", options, "createNew"));
  auto mode = SHELL_TRY(option_mode(call, options));
  auto target = SHELL_TRY(checked(shared, call, options, "path"));
  auto entry = open_folder_of(target.resolved);
  if (!entry) return std::unexpected(file_error("open", target.shown, entry.error()));
  if (entry->name.empty()) return std::unexpected(os_error("write", target.shown, EISDIR));

  const bool may_create = create.value_or(true);
  if (append.value_or(false) || create_new.value_or(false)) {
    auto fd = open_for_writing_at(*entry, {.append = append.value_or(false),
                                           .create = may_create,
                                           .create_new = create_new.value_or(false),
                                           .mode = mode.value_or(0644)});
    if (!fd) return std::unexpected(file_error("open", target.shown, fd.error()));
    if (auto written = write_content(*fd); !written)
      return std::unexpected(file_error("write", target.shown, written.error()));
    if (auto closed = fd->close(); !closed) return std::unexpected(file_error("write", target.shown, closed.error()));
    return nullptr;
  }
  // A whole file is replaced at once, keeping the permissions of the one it replaces.
  auto replacing = SHELL_TRY(replaceable(*entry, target.shown, may_create, "write"));
  ReplaceOptions how{.mode = mode.value_or(0644)};
  if (replacing && !mode) how = {.mode = *replacing, .exact_mode = true};
  if (auto replaced = replace_file_at(entry->folder, entry->name, write_content, how); !replaced) {
    return std::unexpected(file_error("write", target.shown, replaced.error()));
  }
  return nullptr;
}

Result<Json> write_file(const Shared& shared, Call& call) {
  auto body = SHELL_TRY(take_body(call));
  return write_whole(shared, call, [&body](const Fd& fd) { return body.write_to(fd); });
}

Result<Json> write_text_file(const Shared& shared, Call& call) {
  if (!std::holds_alternative<Json>(call.payload)) return write_file(shared, call);
  auto data = SHELL_TRY(arg<std::string>(call, "data"));
  return write_whole(shared, call, [&data](const Fd& fd) { return write_all(fd, data); });
}

Result<Json> stat_entry(const Shared& shared, Call& call, PathScope::Last last) {
  auto target = SHELL_TRY(checked_path(shared, call, last));
  auto status = SHELL_TRY(stat_at(target));
  return file_info(status);
}

Result<Json> stat(const Shared& shared, Call& call) { return stat_entry(shared, call, PathScope::Last::follow); }

Result<Json> lstat(const Shared& shared, Call& call) { return stat_entry(shared, call, PathScope::Last::keep); }

Result<Json> exists(const Shared& shared, Call& call) {
  auto target = SHELL_TRY(checked_path(shared, call));
  auto entry = open_folder_of(target.resolved);
  if (!entry) {
    if (entry.error().code == ENOENT || entry.error().code == ENOTDIR) return false;
    return std::unexpected(file_error("get info of", target.shown, entry.error()));
  }
  if (entry->name.empty()) return true;
  auto status = status_at(*entry);
  if (status) return true;
  if (status.error().code == ENOENT || status.error().code == ENOTDIR) return false;
  return std::unexpected(file_error("get info of", target.shown, status.error()));
}

Result<Json> mkdir(const Shared& shared, Call& call) {
  auto options = SHELL_TRY(options_arg(call));
  auto recursive = SHELL_TRY(member_bool(call, "options", options, "recursive"));
  auto mode = SHELL_TRY(option_mode(call, options));
  auto target = SHELL_TRY(checked(shared, call, options, "path"));
  if (recursive.value_or(false)) {
    auto made = create_folders_no_links(target.resolved, mode.value_or(0777));
    if (!made) return std::unexpected(file_error("create directory", target.shown, made.error()));
    return nullptr;
  }
  auto entry = open_folder_of(target.resolved);
  if (!entry) return std::unexpected(file_error("create directory", target.shown, entry.error()));
  if (auto made = make_folder_at(*entry, mode.value_or(0777)); !made) {
    return std::unexpected(file_error("create directory", target.shown, made.error()));
  }
  return nullptr;
}

Result<Json> read_dir(const Shared& shared, Call& call) {
  auto target = SHELL_TRY(checked_path(shared, call));
  auto fd = open_no_links(target.resolved, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(file_error("read directory", target.shown, fd.error()));
  auto entries = list_folder(std::move(*fd));
  if (!entries) return std::unexpected(file_error("read directory", target.shown, entries.error()));
  return std::move(*entries);
}

Result<Json> remove(const Shared& shared, Call& call) {
  auto options = SHELL_TRY(options_arg(call));
  auto recursive = SHELL_TRY(member_bool(call, "options", options, "recursive"));
  auto target = SHELL_TRY(checked(shared, call, options, "path", "baseDir", PathScope::Last::keep));
  auto entry = open_folder_of(target.resolved);
  if (!entry) return std::unexpected(file_error("remove", target.shown, entry.error()));
  if (entry->name.empty()) return std::unexpected(os_error("remove", target.shown, EBUSY));
  if (recursive.value_or(false) && is_folder_at(*entry)) {
    SHELL_TRY(shared.scope->check_tree(target.shown));
  }
  auto removed = remove_at(entry->folder, entry->name, recursive.value_or(false));
  if (!removed) return std::unexpected(file_error("remove", target.shown, removed.error()));
  return nullptr;
}

Result<Json> rename(const Shared& shared, Call& call) {
  auto options = SHELL_TRY(options_arg(call));
  auto from = SHELL_TRY(checked(shared, call, options, "oldPath", "oldPathBaseDir", PathScope::Last::keep));
  auto to = SHELL_TRY(checked(shared, call, options, "newPath", "newPathBaseDir", PathScope::Last::keep));
  auto from_entry = open_folder_of(from.resolved);
  if (!from_entry) return std::unexpected(file_error("rename", from.shown, from_entry.error()));
  // A folder takes everything below it along: the scope must cover all of that where it is now.
  if (!from_entry->name.empty() && is_folder_at(*from_entry)) {
    SHELL_TRY(shared.scope->check_tree(from.shown));
  }
  auto to_entry = open_folder_of(to.resolved);
  if (!to_entry) return std::unexpected(file_error("rename to", to.shown, to_entry.error()));
  if (auto renamed = rename_at(*from_entry, *to_entry); !renamed) {
    return std::unexpected(file_error("rename", from.shown, renamed.error()));
  }
  return nullptr;
}

Result<Json> copy_file(const Shared& shared, Call& call) {
  auto options = SHELL_TRY(options_arg(call));
  auto from = SHELL_TRY(checked(shared, call, options, "fromPath", "fromPathBaseDir"));
  auto to = SHELL_TRY(checked(shared, call, options, "toPath", "toPathBaseDir"));
  auto source = open_regular_no_links(from.resolved);
  if (!source) return std::unexpected(file_error("open", from.shown, source.error()));
  auto status = status_of(*source);
  if (!status) return std::unexpected(file_error("open", from.shown, status.error()));
  auto entry = open_folder_of(to.resolved);
  if (!entry) return std::unexpected(file_error("open", to.shown, entry.error()));
  if (entry->name.empty()) return std::unexpected(os_error("open", to.shown, EISDIR));
  // Copying a file onto itself (the same path, a link to it, another hard link) would only lose it.
  if (is_same_file_at(*entry, *status)) {
    return std::unexpected(
        Error{"failed to copy " + from.shown.string() + " to " + to.shown.string() + ": " + std::string(k_same_file)});
  }
  SHELL_TRY(replaceable(*entry, to.shown, true, "open"));
  // The copy replaces the destination as a whole, so that a copy cut short leaves the old file.
  const Fd& from_fd = *source;
  auto fill = [&from_fd](const Fd& copy) -> FileResult<void> {
    if (auto rewound = fs::seek(from_fd, 0, SeekFrom::start); !rewound) return std::unexpected(rewound.error());
    return copy_bytes(from_fd, copy);
  };
  const ReplaceOptions how{.mode = static_cast<mode_t>(status->st_mode & 07777), .exact_mode = true};
  auto copied = replace_file_at(entry->folder, entry->name, fill, how);
  if (!copied) return std::unexpected(file_error("copy to", to.shown, copied.error()));
  return nullptr;
}

Result<Json> truncate(const Shared& shared, Call& call) {
  auto length = SHELL_TRY(optional_arg_u64(call, "len"));
  auto target = SHELL_TRY(checked_path(shared, call));
  auto fd = open_regular_no_links(target.resolved, O_WRONLY);
  if (!fd) return std::unexpected(file_error("open", target.shown, fd.error()));
  if (auto resized = resize(*fd, length.value_or(0)); !resized) {
    return std::unexpected(file_error("truncate", target.shown, resized.error()));
  }
  return nullptr;
}

// ---- lines -------------------------------------------------------------------------------------

Result<Json> read_text_file_lines(const Shared& shared, Call& call) {
  auto target = SHELL_TRY(checked_path(shared, call));
  auto fd = open_regular_no_links(target.resolved);
  if (!fd) return std::unexpected(file_error("open", target.shown, fd.error()));
  auto reader = std::make_shared<LineReader>();
  reader->fd = std::move(*fd);
  reader->shown = target.shown;
  return call.resources->add(reader);
}

Result<Json> read_text_file_lines_next(const Shared&, Call& call) {
  auto rid = SHELL_TRY(arg_u32(call, "rid"));
  auto reader = SHELL_TRY(call.resources->get<LineReader>(rid));
  LineReader& r = *reader;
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

Result<Json> open_handle(const Shared& shared, Call& call, bool create_command) {
  auto options = SHELL_TRY(options_arg(call));
  std::optional<bool> read = false, write = true, append = false, truncate = true, create = true, create_new = false;
  if (!create_command) {
    const std::array<std::pair<const char*, std::optional<bool>*>, 6> flags{{{"read", &read},
                                                                             {"write", &write},
                                                                             {"append", &append},
                                                                             {"truncate", &truncate},
                                                                             {"create", &create},
                                                                             {"createNew", &create_new}}};
    for (auto& [key, value] : flags) {
      auto given = SHELL_TRY(member_bool(call, "options", options, key));
      *value = given;
    }
    // Nothing asked for: read only, as a plain open does.
    if (!read.value_or(false) && !write.value_or(false) && !append.value_or(false)) read = true;
  }
  auto mode = SHELL_TRY(option_mode(call, options));
  const bool writes = write.value_or(false) || append.value_or(false);
  int flags = read.value_or(false) && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  if (append.value_or(false)) flags |= O_APPEND;
  if (truncate.value_or(false) && writes) flags |= O_TRUNC;
  if (create_new.value_or(false)) {
    flags |= O_CREAT | O_EXCL;
  } else if (create.value_or(false) && writes) {
    flags |= O_CREAT;
  }
  auto target = SHELL_TRY(checked(shared, call, options, "path"));
  // A regular file, opened without waiting, whether for reading or writing.
  auto fd = open_regular_no_links(target.resolved, flags, mode.value_or(0644));
  if (!fd) return std::unexpected(file_error("open", target.shown, fd.error()));
  auto handle = std::make_shared<FileHandle>();
  handle->fd = std::move(*fd);
  return call.resources->add(handle);
}

Result<Json> open(const Shared& shared, Call& call) { return open_handle(shared, call, false); }

Result<Json> create(const Shared& shared, Call& call) { return open_handle(shared, call, true); }

Result<std::shared_ptr<FileHandle>> handle_arg(const Call& call) {
  auto rid = SHELL_TRY(arg_u32(call, "rid"));
  return call.resources->get<FileHandle>(rid);
}

Error handle_error(int code) { return Error{os_error_text(code)}; }

Result<Bytes> read(const Shared&, Call& call) {
  auto length = SHELL_TRY(arg_u32(call, "len"));
  auto handle = SHELL_TRY(handle_arg(call));
  std::lock_guard lock(handle->mutex);
  // `len` is only the most the page wants: the buffer grows by what the file gives.
  Bytes bytes;
  const std::size_t wanted = length;
  while (bytes.size() < wanted) {
    const std::size_t used = bytes.size();
    const std::size_t room = std::min(wanted - used, k_read_step);
    bytes.resize(used + room);
    const auto got = read_some(handle->fd, bytes.data() + used, room);
    bytes.resize(used + got.value_or(0));
    if (!got) return std::unexpected(Error{got.error().message});
    if (*got == 0) break;
  }
  return bytes;
}

Result<Json> write(const Shared&, Call& call) {
  auto body = SHELL_TRY(take_body(call));
  auto handle = SHELL_TRY(handle_arg(call));
  std::lock_guard lock(handle->mutex);
  if (auto written = body.write_to(handle->fd); !written) return std::unexpected(Error{written.error().message});
  return body.size();
}

Result<Json> seek(const Shared&, Call& call) {
  auto offset = SHELL_TRY(arg_value(call, "offset"));
  if (!offset->is_number_integer() ||
      (offset->is_number_unsigned() && offset->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(invalid_args(call, "offset", "expected an integer"));
  }
  auto whence = SHELL_TRY(arg_u32(call, "whence"));
  if (whence > 2) return std::unexpected(invalid_args(call, "whence", "expected 0 (start), 1 (current) or 2 (end)"));
  auto handle = SHELL_TRY(handle_arg(call));
  std::lock_guard lock(handle->mutex);
  const SeekFrom from = whence == 0 ? SeekFrom::start : whence == 1 ? SeekFrom::current : SeekFrom::end;
  auto at = fs::seek(handle->fd, offset->get<std::int64_t>(), from);
  if (!at && at.error().code == EINVAL) {
    // The only other cause, an unknown `whence`, was refused above.
    return std::unexpected(Error{"failed to seek: the position would lie before the start of the file"});
  }
  if (!at) return std::unexpected(handle_error(at.error().code));
  return *at;
}

Result<Json> fstat(const Shared&, Call& call) {
  auto handle = SHELL_TRY(handle_arg(call));
  auto status = status_of(handle->fd);
  if (!status) return std::unexpected(handle_error(status.error().code));
  return file_info(*status);
}

Result<Json> ftruncate(const Shared&, Call& call) {
  auto length = SHELL_TRY(optional_arg_u64(call, "len"));
  if (length.value_or(0) > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::unexpected(
        invalid_args(call, "len", "the length must be at most " + std::to_string(std::numeric_limits<off_t>::max())));
  }
  auto handle = SHELL_TRY(handle_arg(call));
  if (is_read_only(handle->fd)) {
    return std::unexpected(Error{"failed to truncate: the file was opened for reading only"});
  }
  if (auto resized = resize(handle->fd, length.value_or(0)); !resized) {
    return std::unexpected(handle_error(resized.error().code));
  }
  return nullptr;
}

// ---- watching ----------------------------------------------------------------------------------

Result<Json> watch(const Shared& shared, Call& call) {
  auto options = SHELL_TRY(options_arg(call));
  auto recursive = SHELL_TRY(member_bool(call, "options", options, "recursive"));
  std::chrono::milliseconds delay{0};
  if (auto it = options.find("delayMs"); it != options.end() && !it->is_null()) {
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 3600000) {
      return std::unexpected(invalid_args(call, "options", "`delayMs` must be a number of milliseconds"));
    }
    delay = std::chrono::milliseconds(it->get<std::uint64_t>());
  }
  auto texts = SHELL_TRY(arg<std::vector<std::string>>(call, "paths"));
  if (texts.empty()) return std::unexpected(invalid_args(call, "paths", "the list of paths is empty"));
  auto channel = SHELL_TRY(arg_channel(call, "onEvent"));
  std::vector<Watcher::Target> paths;
  Json one = *std::get_if<Json>(&call.payload);
  for (const auto& text : texts) {
    one["path"] = text;
    Call each;
    each.command = call.command;
    each.payload = one;
    auto target = SHELL_TRY(checked(shared, each, options, "path"));
    paths.push_back({std::move(target.shown), std::move(target.resolved)});
  }
  // The watcher takes its place in the table before it starts, so that parallel calls cannot
  // start more watchers than the cap allows, even for a moment.
  auto watcher = std::make_shared<Watcher>();
  auto rid = call.resources->add_within(watcher, k_max_watchers);
  if (!rid) {
    return std::unexpected(Error{"failed to watch " + paths.front().shown.string() + ": the page keeps " +
                                 std::to_string(k_max_watchers) + " watchers already, the most it may"});
  }
  auto scope = shared.scope;
  auto started = watcher->start(
      paths, recursive.value_or(false), delay, [channel = channel](Json event) { channel.send_json(std::move(event)); },
      [scope](const stdfs::path& path) { return scope->check(path, PathScope::Last::keep).has_value(); });
  if (!started) {
    call.resources->close_if_holds(*rid, watcher.get());
    return std::unexpected(started.error());
  }
  return *rid;
}

Result<Json> unwatch(const Shared&, Call& call) {
  auto rid = SHELL_TRY(arg_u32(call, "rid"));
  SHELL_TRY(call.resources->get<Watcher>(rid));
  SHELL_TRY(call.resources->close(rid));
  return nullptr;
}

}  // namespace commands

}  // namespace

FsPlugin::FsPlugin() : Plugin(std::string(k_plugin_name)) {
  // Every command runs on the async runtime: disks can be slow, and the window must not wait. A
  // webview's commands run one after another in the order the page issued them, so that a later
  // write never lands before an earlier one. read_file and read answer raw bytes; write_file and
  // write take theirs as the request's body.
  auto row = [this](std::string name, auto work) {
    return command(std::move(name), RunsOn::in_order,
                   [shared = shared_, work](Call& call) { return work(*shared, call); });
  };
  add_commands({
      row("read_file", commands::read_file),
      row("read_text_file", commands::read_text_file),
      row("write_file", commands::write_file),
      row("write_text_file", commands::write_text_file),
      row("stat", commands::stat),
      row("lstat", commands::lstat),
      row("exists", commands::exists),
      row("mkdir", commands::mkdir),
      row("read_dir", commands::read_dir),
      row("remove", commands::remove),
      row("rename", commands::rename),
      row("copy_file", commands::copy_file),
      row("truncate", commands::truncate),
      row("read_text_file_lines", commands::read_text_file_lines),
      row("read_text_file_lines_next", commands::read_text_file_lines_next),
      row("open", commands::open),
      row("create", commands::create),
      row("read", commands::read),
      row("write", commands::write),
      row("seek", commands::seek),
      row("fstat", commands::fstat),
      row("ftruncate", commands::ftruncate),
      row("watch", commands::watch),
      row("unwatch", commands::unwatch),
  });
}

Result<void> FsPlugin::start(App& app, const nlohmann::json*) {
  // The dialog plug-in adds what the user picks to the same grants: the first to start makes them.
  app.manage(std::make_shared<PathGrants>());
  shared_->paths = &app.path();
  shared_->scope = std::make_shared<const PathScope>(app.global_scope(k_plugin_name), app.path(),
                                                     app.state<std::shared_ptr<PathGrants>>());
  return {};
}

std::unique_ptr<Plugin> init() { return std::make_unique<FsPlugin>(); }

}  // namespace shell::fs
