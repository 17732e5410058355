#pragma once

#include <string>
#include <typeinfo>

namespace shell {

// The readable name of a type ("pelsor::PendingUpdate"), for messages that name a type.
std::string type_name(const std::type_info& type);

template <class T>
std::string type_name() {
  return type_name(typeid(T));
}

}  // namespace shell
