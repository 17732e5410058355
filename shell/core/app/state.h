#pragma once

// Values the application and its plug-ins register once per type and look up from any thread.

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

#include "shell/core/base/fatal.h"
#include "shell/core/base/type_name.h"

namespace shell {

class StateStore {
 public:
  // Registers `value` as the state of type T. A type holds at most one state: a second
  // registration leaves the first in place and returns false.
  template <class T>
  bool manage(T value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)));
    if (inserted) it->second = std::make_shared<T>(std::move(value));
    return inserted;
  }

  // The registered state of type T, or null. The state lives as long as the store.
  template <class T>
  T* try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // The registered state of type T. Looking up a type nobody registered is a fault of the program,
  // so it stops the process with a message that names the type.
  template <class T>
  T& get() const {
    if (T* value = try_get<T>()) return *value;
    fatal("state not managed for type `" + type_name<T>() + "`; register it with manage() before looking it up");
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace shell
