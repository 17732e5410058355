#pragma once

// Tray icons as files, for a tray host that reads an icon from a file it finds by name: each
// icon is written as a PNG file under a new name into the folder the core names, and removed when
// the icon is let go of.

#include <filesystem>
#include <memory>
#include <string>

#include "shell/core/base/error.h"
#include "shell/core/bridge/invocation.h"
#include "shell/core/runtime/file.h"
#include "shell/core/ui/tray.h"

namespace shell::linux_gtk {

// An icon file, removed when the last holder lets go of it: by its name in the folder it was
// written to, wherever that folder has gone since.
class TrayIconFile final : public PlatformTrayIcon {
 public:
  TrayIconFile(Fd folder, std::string name, std::filesystem::path path)
      : folder_(std::move(folder)), name_(std::move(name)), path_(std::move(path)) {}
  ~TrayIconFile() override;
  TrayIconFile(const TrayIconFile&) = delete;
  TrayIconFile& operator=(const TrayIconFile&) = delete;

  // The file as written: its folder as the core named it, and its name.
  const std::filesystem::path& path() const { return path_; }

 private:
  Fd folder_;
  std::string name_;
  std::filesystem::path path_;
};

// Writes `png` into `folder` under a name not used before ("tray-icon-<16 hex digits>.png"): tray
// hosts cache icons by name. The folder below the own one is made private to the user when it is
// made here. Every write opens the folder anew below the own folder, without following a link
// there, so that a page that put a link in its place since the last write does not lead the file
// elsewhere; the file itself is made new (never through a link, never over another file).
// Errors read "failed to write the tray icon <path>: <reason>". Any thread.
Result<std::shared_ptr<TrayIconFile>> write_tray_icon_file(const Bytes& png, const TrayIconFolder& folder);

}  // namespace shell::linux_gtk
