/*
 * Fallbacks for a Backend without tray icons or image decoding: each of the three virtual methods
 * fails with a fixed message, and loop_ended_error builds the error for work handed to an ended
 * loop.
 */
#include "shell/core/ui/backend.h"

namespace shell {

Error loop_ended_error() { return Error{"the event loop has ended"}; }

// NOLINTNEXTLINE(performance-unnecessary-value-param): a platform with a tray keeps the callback
Result<std::unique_ptr<PlatformTray>> Backend::create_tray(const TrayOptions&, std::function<void(const MenuEvent&)>) {
  return fail("tray icons are not available on this platform");
}

Result<Bytes> Backend::image_to_png(const Bytes&) const { return fail("images cannot be read on this platform"); }

Result<std::shared_ptr<const PlatformTrayIcon>> Backend::make_tray_icon(const Bytes&, const TrayIconFolder&) const {
  return fail("tray icons are not available on this platform");
}

}  // namespace shell
