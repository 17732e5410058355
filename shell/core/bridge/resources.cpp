#include "shell/core/bridge/resources.h"

#include <limits>

#include "shell/core/base/fatal.h"

namespace shell {

Error invalid_resource(ResourceId id) { return Error{"The resource id " + std::to_string(id) + " is invalid."}; }

Result<void> ResourceTable::close(ResourceId id) {
  std::shared_ptr<void> released;  // destroyed after the lock is let go
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::unexpected(invalid_resource(id));
  released = std::move(it->second.value);
  erase(it);
  return {};
}

void ResourceTable::close_if_holds(ResourceId id, const void* value) {
  std::shared_ptr<void> released;  // destroyed after the lock is let go
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.value.get() != value) return;
  released = std::move(it->second.value);
  erase(it);
}

void ResourceTable::clear() {
  std::map<ResourceId, Entry> released;  // destroyed after the lock is let go
  std::lock_guard lock(mutex_);
  released.swap(entries_);
  counts_.clear();
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

ResourceId ResourceTable::insert(std::type_index kind, std::shared_ptr<void> value) {
  ResourceId id = next_free_id();
  entries_.emplace(id, Entry{kind, std::move(value)});
  ++counts_[kind];
  return id;
}

void ResourceTable::erase(std::map<ResourceId, Entry>::iterator it) {
  auto counted = counts_.find(it->second.kind);
  if (counted != counts_.end() && --counted->second == 0) counts_.erase(counted);
  entries_.erase(it);
}

ResourceId ResourceTable::next_free_id() {
  // Ids count up and wrap; one still in use after a wrap is skipped.
  if (entries_.size() > std::numeric_limits<ResourceId>::max()) fatal("resource table is full");
  while (entries_.contains(next_)) ++next_;
  return next_++;
}

}  // namespace shell
