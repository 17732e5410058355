#include "shell/core/runtime/spare_buffer.h"

#include <utility>

namespace shell {

std::vector<std::uint8_t> SpareBuffer::take() {
  std::vector<std::uint8_t> buffer;
  {
    std::lock_guard lock(mutex_);
    buffer.swap(kept_);
  }
  buffer.clear();
  return buffer;
}

void SpareBuffer::give_back(std::vector<std::uint8_t> buffer) {
  if (buffer.capacity() > most_) return;
  std::lock_guard lock(mutex_);
  // The one not kept is freed once the lock is let go.
  if (buffer.capacity() > kept_.capacity()) buffer.swap(kept_);
}

}  // namespace shell
