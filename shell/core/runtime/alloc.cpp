// Replaces the global allocation functions so that every failed allocation of the program reports
// its size and aborts, instead of throwing std::bad_alloc into code that has no way to recover.
// Linked into every executable as an object library.

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <new>
#include <string_view>

#include "shell/core/base/fatal.h"

namespace shell {

void allocation_failed(std::size_t size) noexcept {
  // No allocation here: the heap is what just failed.
  char text[80] = "memory allocation of ";
  std::size_t used = sizeof("memory allocation of ") - 1;
  auto [end, ec] = std::to_chars(text + used, text + sizeof text, size);
  used = static_cast<std::size_t>(end - text);
  static constexpr char k_tail[] = " bytes failed\n";
  for (char c : std::string_view(k_tail)) text[used++] = c;
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, text, used);
  std::abort();
}

}  // namespace shell

namespace {

void* allocate(std::size_t size) {
  if (size == 0) size = 1;
  void* p = std::malloc(size);
  if (p == nullptr) shell::allocation_failed(size);
  return p;
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  auto alignment = static_cast<std::size_t>(align);
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  if (size == 0) size = 1;
  void* p = nullptr;
  if (posix_memalign(&p, alignment, size) != 0) shell::allocation_failed(size);
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms keep their contract: callers that ask for them handle a null answer.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  void* p = nullptr;
  auto alignment = std::max(static_cast<std::size_t>(a), sizeof(void*));
  return posix_memalign(&p, alignment, size ? size : 1) == 0 ? p : nullptr;
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t& t) noexcept {
  return ::operator new(size, a, t);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
