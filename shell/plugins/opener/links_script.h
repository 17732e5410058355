#pragma once

#include <string_view>

namespace shell::opener {

// The page script of the open-links-on-click option (open_links_on_click.js, built in).
extern const std::string_view k_open_links_script;

}  // namespace shell::opener
