/*
 * Turns a type_info into a readable C++ type name using the Itanium ABI demangler.
 */
#include "shell/core/base/type_name.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace shell {

std::string type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                       &std::free);
  // Falls back to the raw mangled name when demangling fails; the unique_ptr frees the demangled
  // buffer with free either way.
  return status == 0 && readable ? std::string(readable.get()) : std::string(type.name());
}

}  // namespace shell
