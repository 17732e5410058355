#include "shell/plugins/localhost/inflated_files.h"

#include <optional>

namespace shell::localhost {

struct InflatedFiles::Slot {
  std::once_flag inflated;
  std::optional<Bytes> bytes;
  // Guarded by the cache's mutex.
  bool kept = false;
  std::list<std::shared_ptr<Slot>>::iterator position;
};

std::shared_ptr<const InflatedFiles::Bytes> InflatedFiles::get(std::string_view key_view) {
  std::string key(key_view);
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mutex_);
    std::weak_ptr<Slot>& live = live_[key];
    slot = live.lock();
    if (!slot) {
      slot = std::make_shared<Slot>();
      live = slot;
    }
  }
  std::call_once(slot->inflated, [&] { slot->bytes = assets_.look_up(key); });

  if (!slot->bytes) {
    // Nothing holds a file that is not there; its entry would only grow the table.
    std::lock_guard lock(mutex_);
    auto found = live_.find(key);
    if (found != live_.end() && found->second.lock() == slot) live_.erase(found);
    return nullptr;
  }
  keep(slot);
  // Shares the slot's ownership, so that the file's entry in live_ stays valid while it is held.
  return std::shared_ptr<const Bytes>(slot, &*slot->bytes);
}

void InflatedFiles::forget_kept() {
  std::list<std::shared_ptr<Slot>> dropped;
  {
    std::lock_guard lock(mutex_);
    for (const auto& slot : recent_) slot->kept = false;
    dropped.swap(recent_);
    recent_bytes_ = 0;
  }
  // Freed outside the lock, so that no caller of get() waits for it. Entries of files nobody holds
  // any more go from live_ as well, once their copies have.
  dropped.clear();
  std::lock_guard lock(mutex_);
  std::erase_if(live_, [](const auto& entry) { return entry.second.expired(); });
}

void InflatedFiles::keep(const std::shared_ptr<Slot>& slot) {
  std::size_t size = slot->bytes->size();
  std::lock_guard lock(mutex_);
  if (slot->kept) {
    recent_.splice(recent_.begin(), recent_, slot->position);
    return;
  }
  if (size > kept_bytes_) return;
  while (recent_bytes_ + size > kept_bytes_) {
    Slot& oldest = *recent_.back();
    oldest.kept = false;
    recent_bytes_ -= oldest.bytes->size();
    recent_.pop_back();
  }
  recent_.push_front(slot);
  slot->kept = true;
  slot->position = recent_.begin();
  recent_bytes_ += size;
}

}  // namespace shell::localhost
