/*
 * Turns a downloaded update package into a running installer and then ends the current process.
 * install() tells the package kind from its first bytes and makes a private temporary folder. A
 * ZIP archive is extracted there and the first top-level .exe or .msi is picked; any other package
 * is written as one installer file. installer_launch() builds the program and its arguments, which
 * differ between an executable and msiexec. The record's pre-exit hook then runs, the launcher
 * opens the installer and the process exits with code 0 without unwinding, while every earlier
 * failure comes back as an error Result.
 */
#include "shell/plugins/updater/install.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <system_error>
#include <tuple>
#include <utility>

#include "shell/core/base/os_error.h"
#include "shell/core/base/utf8.h"
#include "shell/core/runtime/file.h"
#include "shell/plugins/updater/posix_install_files.h"

namespace shell::updater {

namespace fs = std::filesystem;

namespace {

// ---- Files ----------------------------------------------------------------------------------

// A new folder "<product>-<version>-updater-<six random characters>" in the user's temporary
// folder, of this installation alone and readable by its owner only.
Result<fs::path> make_update_folder(const UpdateRecord& record) {
  // The prefix is plain concatenation: product "app" and version "1.2" give "app-1.2-updater-".
  return make_private_temp_folder(record.product_name + "-" + record.version + "-updater-");
}

// ---- ZIP extraction -------------------------------------------------------------------------

struct ArchiveCloser {
  // zip_discard closes the archive without writing anything back, which suits an archive opened
  // read-only from memory.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  // Frees the open entry when an Entry leaves scope, including on the early error returns in
  // extract_entry.
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// Owns one libzip zip_error_t from initialisation to release; copying is deleted because two
// copies would release the same error twice.
class ZipError {
 public:
  ZipError() { zip_error_init(&error_); }
  ZipError(const ZipError&) = delete;
  ZipError& operator=(const ZipError&) = delete;
  ~ZipError() { zip_error_fini(&error_); }
  zip_error_t* get() { return &error_; }
  // Meaningful only after a libzip call that was given get() has failed.
  std::string text() { return zip_error_strerror(&error_); }

 private:
  zip_error_t error_;
};

Result<Archive> open_archive(std::span<const std::uint8_t> bytes) {
  ZipError error;
  // Flag 0 tells libzip not to free `bytes`, so the caller's span must outlive the returned
  // archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, error.get());
  if (source == nullptr) return fail(error.text());
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, error.get());
  if (archive == nullptr) {
    // When opening fails the source still belongs to this code and is freed here; on success the
    // archive owns it.
    zip_source_free(source);
    return fail(error.text());
  }
  return Archive(archive);
}

// The entry's place inside the folder. An archive decides only what lands inside the folder:
// names that are absolute or climb out of it with ".." are refused, as any safe extractor does.
Result<fs::path> entry_path(std::string_view name) {
  // For example, "setup/app.exe" passes, while "/x" has a root path and "a/../../b" has a ".."
  // component, so both are refused; "a..b" passes because only whole components are compared.
  fs::path relative(name);
  bool inside = !name.empty() && !relative.has_root_path();
  for (const auto& part : relative) {
    if (part == "..") inside = false;
  }
  if (!inside) {
    return fail("the archive entry \"" + std::string(name) +
                "\" was not extracted: its path leads outside the extraction folder");
  }
  return relative;
}

// Copies entry `index` to `target` in 64 KiB pieces, creating `target` through create_owner_file
// as a data file.
Result<void> extract_entry(zip_t* archive, zip_uint64_t index, const fs::path& target) {
  Entry entry(zip_fopen_index(archive, index, 0));
  if (!entry) return fail(zip_strerror(archive));
  auto file = create_owner_file(target, OwnerFile::data);
  if (!file) return std::unexpected(file.error());
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    const zip_int64_t read = zip_fread(entry.get(), buffer.data(), buffer.size());
    // A negative count is a read or decompression error for this entry.
    if (read < 0) return fail(zip_file_strerror(entry.get()));
    if (read == 0) break;
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(read));
    if (auto written = write_all(*file, chunk); !written) return written;
  }
  // The result of close() is the entry's result, so a failure there also fails the extraction.
  return file->close();
}

// Extracts the whole archive into `folder`. Every name is checked before anything is written, so
// a refused archive leaves the folder empty.
Result<void> extract_archive(std::span<const std::uint8_t> bytes, const fs::path& folder) {
  auto archive = open_archive(bytes);
  if (!archive) return std::unexpected(archive.error());
  zip_t* zip = archive->get();
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  if (count < 0) return fail(zip_strerror(zip));

  // Pairs the raw name, needed later to spot folder entries by their trailing slash, with the
  // checked target path.
  std::vector<std::pair<std::string, fs::path>> entries;
  entries.reserve(static_cast<std::size_t>(count));
  // This loop only validates, so one bad name fails the whole archive before any file is created.
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
    if (name == nullptr) return fail(zip_strerror(zip));
    auto relative = entry_path(name);
    if (!relative) return std::unexpected(relative.error());
    // entries[i] stays aligned with archive index i, which the second loop relies on when it
    // passes i to extract_entry.
    entries.emplace_back(name, folder / *relative);
  }

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [name, target] = entries[i];
    std::error_code error;
    // Names ending in "/" are folder entries; they are created, possibly empty, and nothing is
    // read from them.
    if (name.ends_with('/')) {
      fs::create_directories(target, error);
      if (error) return fail(os_error_text(error.value()));
      continue;
    }
    // Parents are created even when the archive lists no entry for them: "bin/setup.exe" creates
    // "bin" first.
    fs::create_directories(target.parent_path(), error);
    if (error) return fail(os_error_text(error.value()));
    if (auto extracted = extract_entry(zip, i, target); !extracted) return extracted;
  }
  return {};
}

// The first file at the folder's top level, in the order the system lists them, whose extension
// is "exe" or "msi" exactly. Folders are passed over: a folder cannot be started as an installer.
Result<std::pair<fs::path, InstallerKind>> find_installer(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return fail(os_error_text(error.value()));
  for (; it != fs::directory_iterator(); it.increment(error)) {
    const auto& path = it->path();
    // The comparison is case-sensitive, so "SETUP.EXE" is not matched.
    const bool exe = path.extension() == ".exe";
    if ((exe || path.extension() == ".msi") && it->is_regular_file(error)) {
      return std::pair{path, exe ? InstallerKind::executable : InstallerKind::windows_installer};
    }
  }
  // A set error after the loop means listing the folder failed; with no error and no match, the
  // top level holds no installer.
  if (error) return fail(os_error_text(error.value()));
  return fail(std::string(k_binary_not_in_archive));
}

// ---- Arguments ------------------------------------------------------------------------------

std::vector<std::string> executable_mode_arguments(InstallMode mode) {
  // basic_ui adds no mode switch, and each of the other modes adds two.
  switch (mode) {
    case InstallMode::basic_ui: return {};
    case InstallMode::quiet: return {"/S", "/R"};
    case InstallMode::passive: return {"/P", "/R"};
  }
  // Reached only for a value outside the enumerators.
  return {};
}

std::string windows_installer_mode_argument(InstallMode mode) {
  switch (mode) {
    case InstallMode::basic_ui: return "/qb+";
    case InstallMode::quiet: return "/quiet";
    case InstallMode::passive: return "/passive";
  }
  // Reached only for a value outside the enumerators; it falls back to the passive switch.
  return "/passive";
}

fs::path msiexec_program() {
  const char* root = std::getenv("SYSTEMROOT");
  // SYSTEMROOT "C:\Windows" gives "C:\Windows\System32\msiexec.exe"; an unset or non-UTF-8 value
  // leaves the bare name for the launcher to resolve.
  if (root != nullptr && is_utf8(root)) return fs::path(std::string(root) + "\\System32\\msiexec.exe");
  return "msiexec.exe";
}

// Adds no quoting: {"/i", "a b"} becomes "/i a b".
std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  bool first = true;
  for (const auto& part : parts) {
    if (!first) joined += ' ';
    joined += part;
    first = false;
  }
  return joined;
}

// The process ends here with exit code 0 from the calling thread, at once: no static destructors,
// no exit handlers and no other thread gets to run on. Only buffered standard output is written
// out first so that nothing already printed is lost.
[[noreturn]] void end_process() {
  std::cout.flush();
  // std::_Exit flushes no stream, so the C++ and the C buffers are both flushed explicitly before
  // it.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

// ---- Public pieces --------------------------------------------------------------------------

std::optional<InstallerKind> installer_kind(std::span<const std::uint8_t> bytes) {
  // True only when `bytes` is at least as long as the prefix and begins with it, so a very short
  // package matches nothing.
  const auto starts_with = [&](std::initializer_list<std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
  };
  // The ZIP prefixes are tried first, then the two-byte prefix, then the eight-byte one; the first
  // match decides.
  if (starts_with({'P', 'K', 0x03, 0x04}) || starts_with({'P', 'K', 0x05, 0x06}) ||
      starts_with({'P', 'K', 0x07, 0x08}) || starts_with({'P', 'K', '0', '0', 'P', 'K', 0x03, 0x04})) {
    return InstallerKind::zip_archive;
  }
  if (starts_with({'M', 'Z'})) return InstallerKind::executable;
  if (starts_with({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return InstallerKind::windows_installer;
  return std::nullopt;
}

std::string escape_launch_argument(std::string_view argument) {
  std::string text = utf8_lossy(argument);
  // An empty argument is written as four quotation marks rather than being dropped.
  if (text.empty()) return "\"\"\"\"";
  // Text with neither a blank nor a quotation mark passes unchanged, e.g. "--verbose".
  if (text.find_first_of(" \"") == std::string::npos) return text;

  std::string escaped;
  escaped.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '"') {
      // Each quotation mark becomes four: say "hi" becomes say """"hi"""" before the outer
      // quoting.
      escaped += "\"\"\"\"";
    } else {
      escaped += c;
    }
  }
  // Only the part after the first "=" of an option is quoted, so "-name=a b" becomes -name=""a
  // b""; an option without "=" falls through to full quoting.
  if (escaped.starts_with('-')) {
    if (const auto equals = escaped.find('='); equals != std::string::npos) {
      return escaped.substr(0, equals) + "=\"\"" + escaped.substr(equals + 1) + "\"\"";
    }
  }
  // Any other argument is wrapped whole: "a b" becomes ""a b"".
  return "\"\"" + escaped + "\"\"";
}

InstallerLaunch installer_launch(const UpdateRecord& record, InstallerKind kind,
                                 const std::filesystem::path& installer) {
  // The program's own path is not passed on.
  std::vector<std::string> process_arguments;
  // Zero or one entry leaves the list empty; otherwise everything from the second entry on is
  // kept, in order.
  if (record.process_arguments.size() > 1) {
    process_arguments.assign(record.process_arguments.begin() + 1, record.process_arguments.end());
  }

  InstallerLaunch launch;
  if (kind == InstallerKind::windows_installer) {
    launch.program = msiexec_program();
    // The order is the install switch and path, the mode switch, /promptrestart, the record's
    // installer_args, and then the two relaunch properties.
    launch.arguments = {"/i", installer.string(), windows_installer_mode_argument(record.install_mode),
                        "/promptrestart"};
    launch.arguments.insert(launch.arguments.end(), record.installer_args.begin(), record.installer_args.end());
    launch.arguments.emplace_back("AUTOLAUNCHAPP=True");
    std::vector<std::string> escaped;
    escaped.reserve(process_arguments.size());
    for (const auto& argument : process_arguments) escaped.push_back(escape_launch_argument(argument));
    // Process arguments {"app", "a b"} give LAUNCHAPPARGS="""a b""".
    launch.arguments.push_back("LAUNCHAPPARGS=\"" + join(escaped) + "\"");
  } else {
    // The executable is started directly. Mode switches come first, then /UPDATE and /ARGS, the
    // unescaped process arguments and installer_args; quiet mode with {"app", "x"} gives /S /R
    // /UPDATE /ARGS x.
    launch.program = installer;
    launch.arguments = executable_mode_arguments(record.install_mode);
    launch.arguments.emplace_back("/UPDATE");
    launch.arguments.emplace_back("/ARGS");
    launch.arguments.insert(launch.arguments.end(), process_arguments.begin(), process_arguments.end());
    launch.arguments.insert(launch.arguments.end(), record.installer_args.begin(), record.installer_args.end());
  }
  // Joins the final arguments with single blanks and adds no quoting of its own.
  launch.parameters = join(launch.arguments);
  return launch;
}

Result<void> install(const UpdateRecord& record, std::span<const std::uint8_t> bytes) {
  const auto kind = installer_kind(bytes);
  // The kind is judged before any folder is made, so an unrecognised package leaves nothing on
  // disk.
  if (!kind) return fail(std::string(k_invalid_binary));

  auto folder = make_update_folder(record);
  if (!folder) return std::unexpected(folder.error());

  fs::path installer;
  // This local shadows the function installer_kind; for a ZIP archive it is replaced by the kind
  // of the file found inside.
  InstallerKind installer_kind = *kind;
  if (*kind == InstallerKind::zip_archive) {
    if (auto extracted = extract_archive(bytes, *folder); !extracted) return extracted;
    auto found = find_installer(*folder);
    if (!found) return std::unexpected(found.error());
    std::tie(installer, installer_kind) = *found;
    // extract_entry wrote the file as data, so an extracted executable gets its owner's execute
    // bit here; an extracted msi goes through msiexec and keeps its permissions.
    if (installer_kind == InstallerKind::executable) {
      std::error_code error;
      fs::permissions(installer, fs::perms::owner_exec, fs::perm_options::add, error);
      if (error) return fail(os_error_text(error.value()));
    }
  } else {
    const bool exe = *kind == InstallerKind::executable;
    // Product "app", version "1.2" and an executable give "app-1.2-installer.exe" inside the
    // folder.
    installer = *folder / (record.product_name + "-" + record.version + "-installer" + (exe ? ".exe" : ".msi"));
    // An executable installer is written runnable by its owner: the launcher starts the file itself.
    auto file = create_owner_file(installer, exe ? OwnerFile::program : OwnerFile::data);
    if (!file) return std::unexpected(file.error());
    if (auto written = write_all(*file, bytes); !written) return written;
    // The write and the close are both checked before anything is launched.
    if (auto closed = file->close(); !closed) return closed;
  }

  const InstallerLaunch launch = installer_launch(record, installer_kind, installer);
  // The hook runs only once the installer is fully on disk, so any error above skips it.
  if (record.pre_exit_hook) record.pre_exit_hook();
  // A launcher given in the record takes precedence over system_launcher().
  const auto launcher = record.launcher ? record.launcher : system_launcher();
  launcher->open(launch.program, launch.arguments, launch.parameters);
  // end_process never returns, so only the error returns above ever reach the caller.
  end_process();
}

Result<void> download_and_install(const UpdateRecord& record, const OnChunk& on_chunk, const OnFinish& on_finish) {
  // A download failure comes back before anything is written to disk; otherwise install() takes
  // over and returns only if it fails.
  auto bytes = download(record, on_chunk, on_finish);
  if (!bytes) return std::unexpected(bytes.error());
  return install(record, *bytes);
}

}  // namespace shell::updater
