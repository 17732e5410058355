// minisign public keys and signatures as the updater receives them: Base64 of the whole file.
// The first byte chooses the form: odd hands over the rest as the Base64 texts themselves (a key,
// a NUL, a signature), even as the file texts that the harness wraps in Base64, so that the
// fuzzer reaches the file reader behind the decoder.

#include <sodium.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "shell/plugins/updater/minisign.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool raw = data[0] & 1;
  auto [key, signature] = fuzz::split_at_nul(fuzz::text(data + 1, size - 1));
  static const std::uint8_t k_package[] = {'p', 'e', 'l', 's', 'o', 'r'};

  std::string key_text = raw ? std::string(key) : base64(key);
  std::string signature_text = raw ? std::string(signature) : base64(signature);
  auto verified = shell::updater::verify_signature(k_package, signature_text, key_text);
  if (!verified) {
    FUZZ_CHECK(!verified.error().message.empty());
    return 0;
  }
  // A signature that holds (the seeds carry real ones) holds for those bytes only.
  std::uint8_t changed[sizeof k_package];
  std::copy(std::begin(k_package), std::end(k_package), changed);
  changed[sizeof changed - 1] ^= 1;
  auto forged = shell::updater::verify_signature(changed, signature_text, key_text);
  FUZZ_CHECK(!forged && forged.error().message == "InvalidSignature");
  return 0;
}
