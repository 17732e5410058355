#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The asset keys a request path may name, in the order the server tries them: the path itself
// (one trailing "/" dropped, percent-decoded, empty meaning "index.html", made rooted), then that
// key followed by ".html", then followed by "/index.html", then "/index.html".
std::vector<std::string> asset_key_candidates(std::string_view request_path);

}  // namespace shell
