#pragma once

#include <string>
#include <string_view>

#include "shell/core/app/app.h"
#include "shell/core/ui/menu.h"

namespace pelsor {

// Menu item ids; handlers compare them byte for byte.
inline constexpr std::string_view k_id_check_for_updates = "check_for_updates";
inline constexpr std::string_view k_id_getting_started = "Getting Started";
inline constexpr std::string_view k_id_faq = "FAQ";
inline constexpr std::string_view k_id_reload = "reload";
inline constexpr std::string_view k_id_go_back = "go_back";
inline constexpr std::string_view k_id_go_forward = "go_forward";
inline constexpr std::string_view k_id_open_web_inspector = "open_web_inspector";

// The help article behind a help item id ("https://" + help host + path); empty for other ids.
std::string help_article_url(std::string_view id);

void on_menu_reload(shell::App& app, const shell::MenuEvent& event);
void on_menu_help_link(shell::App& app, const shell::MenuEvent& event);
void on_menu_history(shell::App& app, const shell::MenuEvent& event);
void on_menu_web_inspector(shell::App& app, const shell::MenuEvent& event);
void on_menu_check_for_updates(shell::App& app, const shell::MenuEvent& event);

}  // namespace pelsor
