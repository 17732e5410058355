// The strict Base64 decoder: what it accepts is the one encoding of the bytes it returns.

#include <sodium.h>

#include <string>

#include "shell/plugins/updater/base64.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);
  auto bytes = shell::updater::base64_decode(text);
  if (!bytes) {
    const std::string& message = bytes.error().message;
    FUZZ_CHECK(message.starts_with("Invalid symbol ") || message.starts_with("Invalid input length: ") ||
               message.starts_with("Invalid last symbol ") || message == "Invalid padding");
    return 0;
  }
  std::string encoded(sodium_base64_encoded_len(bytes->size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), bytes->data(), bytes->size(), sodium_base64_VARIANT_ORIGINAL);
  encoded.pop_back();  // the terminating NUL
  FUZZ_CHECK(encoded == text);
  return 0;
}
