#pragma once

// The updater plug-in's commands for page script, named as pages name them.

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/base/error.h"
#include "shell/core/bridge/invocation.h"
#include "shell/core/bridge/resources.h"

namespace shell {
class App;
}

namespace shell::updater {

// The downloaded and verified bytes of a package, kept in the calling webview's resource table
// for "install".
struct DownloadedPackage {
  std::vector<std::uint8_t> bytes;
};

namespace commands {

// "check": builds an updater with the page's settings ("headers", "timeout", "proxy", "target",
// "allowDowngrades") and asks the release feed. Answers null, or the found release with the id
// under which its record is kept in the calling webview's resource table.
Result<nlohmann::json> check(const Call& call, App& app);

// "download": downloads the package of the record under "rid" (with the record's request settings,
// "headers" added and "timeout" in place of its own), reporting progress to the "onEvent" channel
// as {event: "Started", data: {contentLength}}, then {event: "Progress", data: {chunkLength}} per
// chunk, then {event: "Finished"}; answers the resource id of the verified bytes.
Result<ResourceId> download(const Call& call);
// "install": installs the bytes under "bytesRid" for the record under "updateRid"; on success the
// process ends (the installer takes over) and no answer is given.
Result<void> install(const Call& call);
// "download_and_install": the download with its progress, then the installation.
Result<void> download_and_install(const Call& call);

}  // namespace commands

}  // namespace shell::updater
