/*
 * Writes each tray icon as a fresh PNG file inside a private folder reached through directory
 * descriptors, and hands it out as a shared TrayIconFile whose destructor unlinks the file by name
 * from the folder it holds open.
 */
#include "shell/platform/linux/posix_tray_icon_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <span>

#include "shell/core/base/os_error.h"

namespace shell::linux_gtk {

namespace stdfs = std::filesystem;

namespace {

// Two 32-bit draws from the random device, each printed as eight hex digits, give the 16-digit
// name.
std::string random_name() {
  std::random_device random;
  char name[40];
  std::snprintf(name, sizeof name, "tray-icon-%08x%08x.png", random(), random());
  return name;
}

}  // namespace

TrayIconFile::~TrayIconFile() { ::unlinkat(folder_.get(), name_.c_str(), 0); }

Result<std::shared_ptr<TrayIconFile>> write_tray_icon_file(const Bytes& png, const TrayIconFolder& folder) {
  const stdfs::path shown = folder.path();
  auto failed = [&](const stdfs::path& path, const std::string& reason) {
    return fail("failed to write the tray icon " + path.string() + ": " + reason);
  };
  if (auto made = create_folders(folder.own); !made) return failed(shown, made.error().message);
  // The own folder is held as a descriptor so the folders below are made relative to it rather
  // than by walking the path again.
  auto own = open_file(folder.own, O_PATH | O_DIRECTORY);
  if (!own) return failed(shown, own.error().message);
  auto parent = create_folders_at(*own, folder.below.parent_path());
  if (!parent) return failed(shown, parent.error().message);
  auto at = create_folders_at(*parent, folder.below.filename(), 0700);
  if (!at) return failed(shown, at.error().message);
  const std::string name = random_name();
  const stdfs::path path = shown / name;
  Fd fd(::openat(at->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.is_open()) return failed(path, os_error_text(errno));
  // The file object exists before the bytes are written, so any failure below drops its only
  // holder and the destructor removes the partly written file.
  auto file = std::make_shared<TrayIconFile>(std::move(*at), name, path);
  if (auto written = write_all(fd, std::span<const std::uint8_t>(png)); !written)
    return failed(path, written.error().message);
  if (auto closed = fd.close(); !closed) return failed(path, closed.error().message);
  return file;
}

}  // namespace shell::linux_gtk
