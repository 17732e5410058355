#pragma once

// Verifying a package against a minisign signature with a minisign public key, both given as
// Base64 of the whole minisign file. Errors: the Base64 decoder's messages, a message for decoded
// bytes that are not UTF-8 text, "InvalidEncoding", "UnsupportedAlgorithm", "UnexpectedKeyId",
// "InvalidSignature".

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "shell/core/base/error.h"

namespace shell::updater {

Result<void> verify_signature(std::span<const std::uint8_t> data, std::string_view signature_base64,
                              std::string_view public_key_base64);

// The SHA-256 digest of a package. Kept beside a verified package, it shows later whether bytes
// read back are still exactly the ones that were verified.
using PackageDigest = std::array<std::uint8_t, 32>;
PackageDigest package_digest(std::span<const std::uint8_t> bytes);

}  // namespace shell::updater
