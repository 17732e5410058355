#pragma once

// The resources a webview's pages refer to by number: shared values of any kind kept under
// unsigned 32-bit ids, one table per webview, guarded by one lock. A page's table goes with the
// page: when the webview shows another page, it gets a new, empty table.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>

#include "shell/core/base/error.h"

namespace shell {

using ResourceId = std::uint32_t;

// "The resource id {id} is invalid."
Error invalid_resource(ResourceId id);

class ResourceTable {
 public:
  template <class T>
  ResourceId add(std::shared_ptr<T> resource) {
    std::lock_guard lock(mutex_);
    return insert(std::type_index(typeid(T)), std::move(resource));
  }

  // As add(), unless the table already holds `most` resources of kind T: then nothing is added
  // and the answer is none. Counting and adding are one step, so parallel calls keep to the cap.
  template <class T>
  std::optional<ResourceId> add_within(std::shared_ptr<T> resource, std::size_t most) {
    std::lock_guard lock(mutex_);
    auto counted = counts_.find(std::type_index(typeid(T)));
    if (counted != counts_.end() && counted->second >= most) return std::nullopt;
    return insert(std::type_index(typeid(T)), std::move(resource));
  }

  // The resource under `id` when it is of kind T; a missing id and another kind are the same error.
  template <class T>
  Result<std::shared_ptr<T>> get(ResourceId id) const {
    std::lock_guard lock(mutex_);
    const T* found = find<T>(id);
    if (!found) return std::unexpected(invalid_resource(id));
    return std::static_pointer_cast<T>(entries_.at(id).value);
  }

  // Runs `read` on the resource under `id` with the table locked, for callers that must finish
  // their work on it (a copy, say) before anyone else touches the table.
  template <class T, class F>
  auto with(ResourceId id, F&& read) const -> Result<decltype(read(std::declval<const T&>()))> {
    std::lock_guard lock(mutex_);
    const T* found = find<T>(id);
    if (!found) return std::unexpected(invalid_resource(id));
    if constexpr (std::is_void_v<decltype(read(*found))>) {
      read(*found);
      return {};
    } else {
      return read(*found);
    }
  }

  // Removes the resource under `id`, whatever its kind; the value lives on while others share it.
  Result<void> close(ResourceId id);
  // Removes the entry under `id` only while it still holds `value`: one that was closed, and
  // another resource under the same id, are left alone.
  void close_if_holds(ResourceId id, const void* value);
  void clear();
  std::size_t size() const;

 private:
  struct Entry {
    std::type_index kind;
    std::shared_ptr<void> value;
  };

  template <class T>
  const T* find(ResourceId id) const {
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.kind != std::type_index(typeid(T))) return nullptr;
    return static_cast<const T*>(it->second.value.get());
  }

  ResourceId insert(std::type_index kind, std::shared_ptr<void> value);  // with mutex_ held
  void erase(std::map<ResourceId, Entry>::iterator it);                  // with mutex_ held
  ResourceId next_free_id();

  mutable std::mutex mutex_;
  std::map<ResourceId, Entry> entries_;
  std::map<std::type_index, std::size_t> counts_;  // entries of each kind
  ResourceId next_ = 0;
};

}  // namespace shell
