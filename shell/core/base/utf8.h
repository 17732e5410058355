#pragma once

// UTF-8 as the Unicode standard defines it: no overlong forms, no UTF-16 surrogates
// (U+D800–U+DFFF), nothing past U+10FFFF. Every check and repair of text that comes from outside
// (files, signatures, command lines, names of entries) reads it here.

#include <string>
#include <string_view>

namespace shell {

// Whether `bytes` is well-formed UTF-8 as a whole. NUL is a character like any other.
bool is_utf8(std::string_view bytes);

// `bytes` with every ill-formed part replaced by U+FFFD: one replacement per maximal ill-formed
// subpart (the longest start of a sequence that could still have become a character, else one
// byte), the practice the Unicode standard recommends and web engines follow when they decode.
// Well-formed text comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

}  // namespace shell
