/*
 * Wraps glibc's mallopt thresholds and malloc_trim for the asset server's memory release.
 */
#include "shell/plugins/localhost/posix_heap.h"

#include <malloc.h>

namespace shell::localhost {

void fix_allocator_thresholds(int bytes) {
  ::mallopt(M_MMAP_THRESHOLD, bytes);
  ::mallopt(M_TRIM_THRESHOLD, bytes);
}

void give_free_heap_back() { ::malloc_trim(0); }

}  // namespace shell::localhost
