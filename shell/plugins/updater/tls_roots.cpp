#include "shell/plugins/updater/tls_roots.h"

// Placed by the generated assembler source, which includes the bundle file as it stands.
extern "C" const char pelsor_tls_roots[];
extern "C" const char pelsor_tls_roots_end[];

namespace shell::updater {

std::string_view builtin_tls_roots() {
  return {pelsor_tls_roots, static_cast<std::size_t>(pelsor_tls_roots_end - pelsor_tls_roots)};
}

}  // namespace shell::updater
