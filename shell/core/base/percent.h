#pragma once

// Percent-decoding ("%2F" is the byte 0x2F; upper- and lower-case hex digits alike). An escape
// may name any byte, NUL and "/" among them: what the decoded text may hold is for its reader to
// judge. Every reading of escapes in paths and header values of requests goes through here.

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The value of one hex digit; -1 for any other character.
int hex_digit_value(char c);

// `text` with every escape decoded; nullopt when a "%" is not followed by two hex digits. For
// texts that only this program's own encoder writes, where anything else is a forgery.
std::optional<std::string> percent_decode(std::string_view text);

// The same, except that a "%" not followed by two hex digits stays as it stands, as the URL
// standard decodes: for addresses that browsers and people write ("/100%.html").
std::string percent_decode_lenient(std::string_view text);

}  // namespace shell
