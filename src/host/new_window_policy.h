#pragma once

#include <string_view>

#include "shell/core/ui/backend.h"

namespace pelsor {

// The outside account sign-in service whose pages may open in a window of their own.
inline constexpr std::string_view k_sign_in_host = "appleid.apple.com";

// Lets a page's request for a new window through only when the address's host is exactly the
// sign-in host; scheme, port, path and the window features play no part.
shell::NewWindowResponse new_window_policy(const shell::Url& url, const shell::WindowFeatures& features);

}  // namespace pelsor
