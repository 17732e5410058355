#include "src/updates/command_handler.h"

#include "src/updates/download_command.h"
#include "src/updates/pending_update.h"

namespace pelsor {

bool dispatch_command(shell::Invocation invocation) {
  shell::App& app = *invocation.app;
  if (invocation.command == k_download_command) {
    app.spawn([invocation = std::move(invocation)]() mutable {
      shell::Reply reply = invocation.reply;
      reply.respond(download_desktop_update(invocation));
    });
    return true;
  }
  if (invocation.command == k_install_command) {
    app.spawn([invocation = std::move(invocation)]() mutable {
      shell::Reply reply = invocation.reply;
      reply.respond(install_desktop_update_and_relaunch(*invocation.app));
    });
    return true;
  }
  return false;
}

shell::Result<void> install_desktop_update_and_relaunch(shell::App& app) {
  auto installed = install_pending_update(app);
  if (!installed) return installed;
  app.request_restart();
  return {};
}

}  // namespace pelsor
