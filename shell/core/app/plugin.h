#pragma once

// The interface every plug-in of the shell implements: a name, a start with the plug-in's
// configuration entry, command handlers by name, a run-event hook and scripts for every page.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/app/command_table.h"
#include "shell/core/app/run_event.h"
#include "shell/core/base/error.h"
#include "shell/core/bridge/invocation.h"
#include "shell/core/ui/backend.h"

namespace shell {

class App;

class Plugin {
 public:
  explicit Plugin(std::string name) : name_(std::move(name)) {}
  virtual ~Plugin() = default;

  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // The name that commands ("plugin:NAME|command") and the configuration use.
  const std::string& name() const { return name_; }

  // Called once while the application is built, in registration order, on the thread that builds
  // it. `config` is the plug-in's entry in the configuration, or null when there is none. An error
  // fails the build; a plug-in may also end the process here (after App::cleanup_before_exit).
  virtual Result<void> start(App& app, const nlohmann::json* config);

  // True for a plug-in that decides whether this process goes on at all and needs no window,
  // loop or display to do so (the single-instance claim). When it leads the registration order it
  // starts before the backend is made; until then App::run_on_main_thread answers false.
  virtual bool starts_before_backend() const { return false; }

  // Every run event, on the event-loop thread, before the application's own handler sees it.
  virtual void on_run_event(App& app, const RunEvent& event);

  // Every event of the application's windows, on the event-loop thread, in registration order.
  virtual void on_window_event(App& app, const WindowEvent& event);

  // Called once before the process ends (normally, for a restart, or by a plug-in that ends it):
  // release what must not outlive the process, such as locks that another instance waits for.
  virtual void cleanup(App& app);

  const CommandHandler* find_command(std::string_view command) const;
  // The names of the commands the plug-in registered, in order of name.
  std::vector<std::string> command_names() const;
  const std::vector<std::string>& page_scripts() const { return page_scripts_; }

 protected:
  // The plug-in's command table (see command_table.h).
  void add_commands(std::vector<CommandRow> rows);
  // One handler that answers through the invocation's reply itself (the bridge's own tests).
  void add_command(std::string command, CommandHandler handler);
  // Script run at document start, after the bridge, in every frame that gets the bridge.
  void add_page_script(std::string script);

 private:
  std::string name_;
  std::map<std::string, CommandHandler, std::less<>> commands_;
  std::vector<std::string> page_scripts_;
};

}  // namespace shell
