#pragma once

// The updater plug-in's commands for page script.

#include <cstdint>
#include <vector>

#include "shell/core/bridge/invocation.h"

namespace shell::updater {

// "check": builds an updater with the page's settings ("headers", "timeout", "proxy", "target",
// "allowDowngrades") and asks the release feed. Answers null, or the found release with the id
// under which its record is kept in the calling webview's resource table.
void check_command(Invocation invocation);

// The downloaded and verified bytes of a package, kept in the calling webview's resource table
// for "install".
struct DownloadedPackage {
  std::vector<std::uint8_t> bytes;
};

// "download": downloads the package of the record under "rid" (with the record's request settings,
// "headers" added and "timeout" in place of its own), reporting progress to the "onEvent" channel
// as {event: "Started", data: {contentLength}}, then {event: "Progress", data: {chunkLength}} per
// chunk, then {event: "Finished"}; answers the resource id of the verified bytes.
void download_command(Invocation invocation);
// "install": installs the bytes under "bytesRid" for the record under "updateRid"; on success the
// process ends (the installer takes over) and no answer is given.
void install_command(Invocation invocation);
// "download_and_install": the download with its progress, then the installation.
void download_and_install_command(Invocation invocation);

}  // namespace shell::updater
