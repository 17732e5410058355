#pragma once

// The updater plug-in's commands for page script.

#include "shell/core/bridge/invocation.h"

namespace shell::updater {

// "check": builds an updater with the page's settings ("headers", "timeout", "proxy", "target",
// "allowDowngrades") and asks the release feed. Answers null, or the found release with the id
// under which its record is kept in the calling webview's resource table.
void check_command(Invocation invocation);

}  // namespace shell::updater
