#pragma once

// Verifying a package against a minisign signature with a minisign public key, both given as
// Base64 of the whole minisign file. Errors: the Base64 decoder's messages, a message for decoded
// bytes that are not UTF-8 text, "InvalidEncoding", "UnsupportedAlgorithm", "UnexpectedKeyId",
// "InvalidSignature".

#include <cstdint>
#include <span>
#include <string_view>

#include "shell/core/base/error.h"

namespace shell::updater {

Result<void> verify_signature(std::span<const std::uint8_t> data, std::string_view signature_base64,
                              std::string_view public_key_base64);

}  // namespace shell::updater
