#pragma once

#include <string_view>

namespace shell {

// The media type to announce for a file, judged by the extension of its name;
// "application/octet-stream" when the extension says nothing.
std::string_view content_type_for(std::string_view file_name);

// Whether an Accept-Encoding header value admits Brotli ("br" listed without "q=0").
bool accepts_brotli(std::string_view accept_encoding);

}  // namespace shell
