#include "shell/plugins/single-instance/single_instance_plugin.h"

#include <cstdio>
#include <cstdlib>

#include "shell/core/app/app.h"
#include "shell/platform/command_line.h"

namespace shell::single_instance {

SingleInstancePlugin::SingleInstancePlugin(SecondInstanceHandler handler, Launch launch)
    : Plugin(std::string(k_plugin_name)), handler_(std::move(handler)), launch_(std::move(launch)) {}

SingleInstancePlugin::SingleInstancePlugin(SecondInstanceHandler handler)
    : SingleInstancePlugin(std::move(handler), Launch{platform::current_folder_text(), platform::command_line()}) {}

SingleInstancePlugin::~SingleInstancePlugin() { stop(); }

Result<void> SingleInstancePlugin::start(App& app, const nlohmann::json*) {
  auto receive = [this, &app, waits = waits_](Launch later) {
    // The launch stays blocked until the handler has run on the event-loop thread, or until this
    // instance stops; work the loop never runs is dropped with the loop, and the launch is then
    // told nothing, so that it tries again. Before the backend exists nothing can be posted yet:
    // the launch tries again a moment later.
    auto done = std::make_shared<bool>(false);
    bool posted = app.run_on_main_thread([this, &app, waits, done, later = std::move(later)]() mutable {
      handler_(app, std::move(later.arguments), std::move(later.working_folder));
      std::lock_guard lock(waits->mutex);
      *done = true;
      waits->changed.notify_all();
    });
    if (!posted) return false;
    std::unique_lock lock(waits->mutex);
    waits->changed.wait(lock, [&] { return *done || waits->stopping; });
    return *done;
  };

  auto claim = InstanceClaim::claim(app.config().identifier, launch_, std::move(receive));
  if (!claim) return std::unexpected(claim.error());
  claim_ = std::move(*claim);
  if (claim_->role() == InstanceClaim::Role::handed_over) {
    app.cleanup_before_exit();
    std::fflush(nullptr);
    std::exit(EXIT_SUCCESS);
  }
  return {};
}

void SingleInstancePlugin::cleanup(App&) { stop(); }

void SingleInstancePlugin::stop() {
  {
    std::lock_guard lock(waits_->mutex);
    waits_->stopping = true;
  }
  waits_->changed.notify_all();
  // Closes the channel and then gives up the lock, so that a restarted program is the first again.
  claim_.reset();
}

std::unique_ptr<Plugin> init(SecondInstanceHandler handler) {
  return std::make_unique<SingleInstancePlugin>(std::move(handler));
}

}  // namespace shell::single_instance
