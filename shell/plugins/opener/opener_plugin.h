#pragma once

// The opener plug-in: opens addresses with the system's default programs and shows files in the
// file manager, for the program's own code and for pages (`open_url`, within the plug-in's scope,
// and `reveal_item_in_dir`, within the file-access scope of the fs plug-in and the user's picks).
// With its open-links-on-click option it adds a page script that sends
// clicked outside links to `open_url`.

#include <memory>
#include <string_view>

#include "shell/core/access/path_scope.h"
#include "shell/core/app/plugin.h"

namespace shell::opener {

inline constexpr std::string_view k_plugin_name = "opener";

// A page named a program to open with; only the desktop's default programs are used.
inline constexpr std::string_view k_named_program_refused =
    "opening with a named program is not supported: leave out `with` to use the system's default program";
// Refuses a command whose `with` argument names a program.
Result<void> refuse_named_program(const Call& call);

// "the opener's scope does not allow opening URL"
std::string url_not_allowed(std::string_view url);
// "the path PATH does not exist"
std::string path_not_found(std::string_view path);

struct OpenerOptions {
  bool open_links_on_click = true;
};

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(OpenerOptions options = {});

  Result<void> start(App& app, const nlohmann::json* config) override;

  // Opens `url` with the system's default program for it; the error is the system's text.
  Result<void> open_url(std::string_view url) const;

  const OpenerOptions& options() const { return options_; }

 private:
  OpenerOptions options_;
  // The files a page may have shown: those it may reach through the fs plug-in. Made at start.
  std::shared_ptr<const PathScope> files_;
};

std::unique_ptr<Plugin> init(OpenerOptions options = {});

// The registered opener plug-in of `app`. Its absence is a fault of the program (fatal).
const OpenerPlugin& from(const App& app);

}  // namespace shell::opener
