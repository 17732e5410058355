#pragma once

// Which addresses the opener may open: those that an allowed entry ({"url": GLOB}) of its scopes
// matches and no denied entry does. Entries of another form are not addresses and count for
// nothing. The scheme is compared in lower case, as schemes are case-insensitive; a web address
// (http, https) without a host is never allowed.

#include <string>
#include <string_view>
#include <vector>

#include "shell/core/access/acl.h"

namespace shell::opener {

bool url_allowed(const std::vector<const ResolvedScope*>& scopes, std::string_view url);

// `url` with its scheme (the text before the first ":", when it has the form of one) in lower
// case: the form in which an address is judged and opened. Other text stands as written.
std::string with_lower_scheme(std::string_view url);

// Whether `url` (scheme in lower case) is an http or https address whose host is empty
// ("https://", "https:///x", "http://user@:80/").
bool web_address_without_host(std::string_view url);

}  // namespace shell::opener
