/*
 * Two rules: an update must be strictly greater, or may be any different version, which lets older
 * releases through.
 */
#include "shell/plugins/updater/updater.h"

namespace shell::updater {

bool newer_version_rule(const Version& running, const Version& release) { return release > running; }

bool different_version_rule(const Version& running, const Version& release) { return release != running; }

}  // namespace shell::updater
