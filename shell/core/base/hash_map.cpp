#include "shell/core/base/hash_map.h"

#include <sodium.h>

#include <optional>

#include "shell/core/base/fatal.h"
#include "shell/core/base/siphash.h"

namespace shell {

namespace {

struct KeyPair {
  std::uint64_t k0;
  std::uint64_t k1;
};

thread_local std::optional<KeyPair> t_keys;

}  // namespace

RandomState::RandomState() {
  if (!t_keys) {
    // Safe to call from any thread, any number of times; it prepares the random generator.
    if (sodium_init() < 0) fatal("the random number generator could not be initialised");
    std::uint64_t words[2];
    randombytes_buf(words, sizeof words);
    t_keys = KeyPair{words[0], words[1]};
  }
  k0_ = t_keys->k0;
  k1_ = t_keys->k1;
  t_keys->k0 += 1;
}

std::size_t RandomState::hash_bytes(std::string_view bytes) const {
  return static_cast<std::size_t>(siphash13(k0_, k1_, bytes));
}

}  // namespace shell
