#include "tests/support/files.h"

#include <fcntl.h>

#include "shell/core/runtime/file.h"

namespace shell::testing {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) { return shell::read_file(path).value_or(std::string()); }

void write_file(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  if (auto file = open_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0666)) (void)write_all(*file, bytes);
}

}  // namespace shell::testing
