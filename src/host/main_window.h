#pragma once

// The program's one main window: what the setup step opens it with, and how the menu actions and
// the second-instance handler find it.

#include <memory>
#include <string_view>

#include "shell/core/app/app.h"

namespace pelsor {

inline constexpr std::string_view k_main_window = "main";
inline constexpr std::string_view k_main_window_title = "Vantreck Pelsor";
inline constexpr double k_main_window_width = 1920;
inline constexpr double k_main_window_height = 1080;

// The main window; a missing one is a broken invariant of the program (fatal).
std::shared_ptr<shell::WebviewWindow> main_window(const shell::App& app);

}  // namespace pelsor
