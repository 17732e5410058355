#pragma once

// The opener plug-in: opens addresses with the system's default programs, and with its
// open-links-on-click option adds a page script that sends clicked outside links there.

#include <memory>
#include <string_view>

#include "shell/core/app/plugin.h"

namespace shell::opener {

inline constexpr std::string_view k_plugin_name = "opener";

struct OpenerOptions {
  bool open_links_on_click = true;
};

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(OpenerOptions options = {}) : Plugin(std::string(k_plugin_name)), options_(options) {}

  Result<void> start(App& app, const nlohmann::json* config) override;

  // Opens `url` with the system's default program for it; the error is the system's text.
  Result<void> open_url(std::string_view url) const;

  const OpenerOptions& options() const { return options_; }

 private:
  OpenerOptions options_;
};

std::unique_ptr<Plugin> init(OpenerOptions options = {});

// The registered opener plug-in of `app`. Its absence is a fault of the program (fatal).
const OpenerPlugin& from(const App& app);

}  // namespace shell::opener
