/*
 * Makes two minisign key pairs once per test program, in a folder of its own under /tmp, by
 * running the minisign tool through the shell. It signs byte strings by writing them to a file
 * there and returning the signature file as Base64. Signer::get builds the single instance on
 * first use, and its destructor removes the folder.
 */
#include "tests/support/update_signing.h"

#include <sodium.h>

#include <cstdlib>
#include <stdexcept>

namespace shell::testing {

namespace fs = std::filesystem;

std::string base64_encode(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length from libsodium leaves room for that NUL, so the string is one byte longer
  // than its Base64 text until cut.
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

Signer& Signer::get() {
  static Signer signer;
  return signer;
}

Signer::Signer() {
  // Not under $TMPDIR: tests point that at folders of their own, which go before the keys do.
  std::string pattern = "/tmp/pelsor-signer-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no folder for the test keys");
  folder_ = pattern;
  // -W makes keys without a password, so signing never stops to ask for one; stdin is /dev/null in
  // any case.
  run("minisign -G -W -p key.pub -s key.sec");
  run("minisign -G -W -p other.pub -s other.sec");
  pubkey_ = base64_encode(read_file(folder_ / "key.pub"));
}

Signer::~Signer() {
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

void Signer::run(const std::string& command) const {
  // Runs inside the key folder, so the relative names key.pub, package and so on land there.
  // Output is discarded, and any nonzero status throws with the command.
  std::string full = "cd '" + folder_.string() + "' && " + command + " >/dev/null 2>&1 </dev/null";
  if (std::system(full.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string Signer::sign(std::string_view bytes, bool other_key) const {
  return sign_with(bytes, folder_ / (other_key ? "other.sec" : "key.sec"));
}

std::string Signer::sign_with(std::string_view bytes, const fs::path& secret_key) const {
  // Each call overwrites the same package and package.minisig files in the folder.
  write_file(folder_ / "package", bytes);
  run("minisign -S -s '" + secret_key.string() + "' -m package -x package.minisig");
  return base64_encode(read_file(folder_ / "package.minisig"));
}

}  // namespace shell::testing
