#pragma once

// The C allocator's tuning and trimming, as glibc offers them.

namespace shell::localhost {

// Fixes the allocator's thresholds for mapping and for trimming at `bytes`, so that they never
// grow with what the program frees.
void fix_allocator_thresholds(int bytes);

// Hands the free pages of every allocator arena back to the system.
void give_free_heap_back();

}  // namespace shell::localhost
