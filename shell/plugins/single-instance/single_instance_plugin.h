#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app/plugin.h"
#include "shell/plugins/single-instance/instance_claim.h"

namespace shell::single_instance {

inline constexpr std::string_view k_plugin_name = "single-instance";

// Told, on the event-loop thread, about every later launch: its command line (program name first)
// and its working folder.
using SecondInstanceHandler =
    std::function<void(App& app, std::vector<std::string> arguments, std::string working_folder)>;

// Keeps the application to one instance. Registered first: in a later launch its start hands the
// launch over to the running instance and ends the process with exit code 0, so no other plug-in
// starts; in the first instance it calls the handler once for each later launch.
class SingleInstancePlugin final : public Plugin {
 public:
  // `launch` is this process's own working folder and command line.
  SingleInstancePlugin(SecondInstanceHandler handler, Launch launch);
  explicit SingleInstancePlugin(SecondInstanceHandler handler);
  ~SingleInstancePlugin() override;

  Result<void> start(App& app, const nlohmann::json* config) override;
  // A later launch hands over and ends before any window or display is opened.
  bool starts_before_backend() const override { return true; }
  void cleanup(App& app) override;

 private:
  // What a hand-over waiting for the event-loop thread shares with the plug-in.
  struct Waits {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
  };

  void stop();

  SecondInstanceHandler handler_;
  Launch launch_;
  std::shared_ptr<Waits> waits_ = std::make_shared<Waits>();
  std::unique_ptr<InstanceClaim> claim_;
};

// With this process's own working folder and command line.
std::unique_ptr<Plugin> init(SecondInstanceHandler handler);

}  // namespace shell::single_instance
