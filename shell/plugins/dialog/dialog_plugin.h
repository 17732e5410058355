#pragma once

// The dialog plug-in: the message-dialog service for the program's own code, kept as the
// application's managed state (`app.state<DialogService>()`), and the page commands that show
// message and file dialogs modal to the calling window. Its handle is a small value that may be
// copied into tasks; dialogs the program's own code shows stand on their own and carry the
// application's name as their title unless they set one.
//
// What the user picks in a file dialog is granted to the file-access scope for the rest of the run
// through the shared PathGrants state.

#include <memory>
#include <string_view>

#include "shell/core/access/path_grants.h"
#include "shell/core/app/plugin.h"
#include "shell/core/ui/dialog.h"

namespace shell::dialog {

inline constexpr std::string_view k_plugin_name = "dialog";

class DialogPlugin final : public Plugin {
 public:
  DialogPlugin();

  Result<void> start(App& app, const nlohmann::json* config) override;

 private:
  std::shared_ptr<PathGrants> grants_;
};

std::unique_ptr<Plugin> init();

// The service the plug-in registered; fatal when the plug-in is not registered.
DialogService& service(App& app);

// Opens the file-access scope to what the user picked: a file itself, a folder with its direct
// entries or, when `recursive`, with everything below it; both as picked and with its links
// resolved. A path that no longer resolves is skipped. A path to save to need not exist yet.
void grant_picked(PathGrants& grants, const std::vector<std::filesystem::path>& picked, FileDialog::Mode mode,
                  bool recursive);

}  // namespace shell::dialog
