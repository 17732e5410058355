// The program's entry: start-up with the real platform services. It never returns; the event loop
// ends the process.

#include "shell/platform/free_port.h"
#include "shell/platform/linux/gtk_backend.h"
#include "src/context/create_context.h"
#include "src/host/startup.h"

int main() {
  pelsor::start({
      .find_free_port = [](auto preferred) { return shell::platform::find_free_port(preferred); },
      .create_context = [] { return pelsor::create_context(); },
      .create_backend = [](const std::optional<pelsor::WebStorageFolders>& folders)
          -> shell::Result<std::unique_ptr<shell::Backend>> {
        shell::linux_gtk::GtkBackendOptions options;
        if (folders) options.website_data = shell::linux_gtk::WebsiteDataFolders{folders->data, folders->cache};
        auto backend = shell::linux_gtk::GtkBackend::create(std::move(options));
        if (!backend) return std::unexpected(backend.error());
        return std::unique_ptr<shell::Backend>(std::move(*backend));
      },
  });
}
