#pragma once

// Update packages signed the way releases are: by the minisign tool, handed over as Base64 of its
// files.

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/files.h"

namespace shell::testing {

std::string base64_encode(std::string_view bytes);

// Two fresh key pairs of the minisign tool, in a folder of their own for the whole test program.
class Signer {
 public:
  static Signer& get();
  // Base64 of the first pair's public-key file.
  const std::string& pubkey() const { return pubkey_; }
  // Base64 of the signature file for `bytes`, made with the first pair or the other one.
  std::string sign(std::string_view bytes, bool other_key = false) const;
  // The same with the secret key at `secret_key` (a key without a password).
  std::string sign_with(std::string_view bytes, const std::filesystem::path& secret_key) const;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  Signer();
  ~Signer();
  void run(const std::string& command) const;

  std::filesystem::path folder_;
  std::string pubkey_;
};

}  // namespace shell::testing
