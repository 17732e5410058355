/*
 * Routes the two update commands by name to their bodies and runs the chosen body as a task on the
 * app. The body's result answers the invocation.
 */
#include "src/updates/command_handler.h"

#include "src/updates/download_command.h"
#include "src/updates/pending_update.h"

namespace pelsor {

bool dispatch_command(shell::Invocation invocation) {
  shell::Result<void> (*body)(const shell::Invocation&) = nullptr;
  if (invocation.command == k_download_command) {
    body = download_desktop_update;
  } else if (invocation.command == k_install_command) {
    // The lambda captures nothing, so it converts to the plain function pointer `body` holds.
    body = [](const shell::Invocation& taken) { return install_desktop_update_and_relaunch(*taken.app); };
  } else {
    return false;
  }
  // Taken before `invocation` is moved into the task.
  shell::App& app = *invocation.app;
  app.spawn([invocation = std::move(invocation), body] { invocation.reply.respond(body(invocation)); });
  return true;
}

shell::Result<void> install_desktop_update_and_relaunch(shell::App& app) {
  auto installed = install_pending_update(app);
  if (!installed) return installed;
  // Reached only on success, such as when nothing was held.
  app.request_restart();
  return {};
}

}  // namespace pelsor
