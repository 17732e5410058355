#include "shell/plugins/fs/fs_plugin.h"

namespace shell::fs {

std::unique_ptr<Plugin> init() { return std::make_unique<FsPlugin>(); }

}  // namespace shell::fs
