// The program's entry: start-up with the real platform services. It never returns; the event loop
// ends the process.

#include "shell/platform/free_port.h"
#include "shell/platform/linux/gtk_backend.h"
#include "src/context/create_context.h"
#include "src/host/startup.h"

int main() {
  pelsor::start({
      .find_free_port = [] { return shell::platform::find_free_port(); },
      .create_context = [] { return pelsor::create_context(); },
      .create_backend = []() -> shell::Result<std::unique_ptr<shell::Backend>> {
        auto backend = shell::linux_gtk::GtkBackend::create();
        if (!backend) return std::unexpected(backend.error());
        return std::unique_ptr<shell::Backend>(std::move(*backend));
      },
  });
}
