#pragma once

// Owners of GLib references: one reference (or one allocation) that lets itself go when its owner
// goes, so that no early return or error path leaks it or lets it go twice. Header-only and
// GLib-only, so that the module loaded into the engine's web processes can use it too.

#include <utility>

#include <glib-object.h>

namespace shell::linux_gtk {

// Holds one reference to a `T` and gives it up through `Release` when it goes. Move-only; null
// holds nothing.
template <typename T, auto Release>
class GOwned {
 public:
  GOwned() = default;
  GOwned(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): holds nothing, as null does
  // Takes over the reference `held` that the caller owned (a function's "transfer full" result).
  static GOwned adopt(T* held) {
    GOwned owned;
    owned.held_ = held;
    return owned;
  }
  GOwned(GOwned&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}
  GOwned& operator=(GOwned&& other) noexcept {
    if (this != &other) reset(std::exchange(other.held_, nullptr));
    return *this;
  }
  GOwned(const GOwned&) = delete;
  GOwned& operator=(const GOwned&) = delete;
  ~GOwned() { reset(); }

  T* get() const { return held_; }
  T* operator->() const { return held_; }
  explicit operator bool() const { return held_ != nullptr; }
  // Hands the reference to the caller, who then owns it.
  [[nodiscard]] T* release() { return std::exchange(held_, nullptr); }
  // Lets the reference held go and takes over `next` (already owned) instead.
  void reset(T* next = nullptr) {
    if (T* old = std::exchange(held_, next)) Release(old);
  }
  // For an out argument that receives an owned reference (`GError**`): whatever was held goes first.
  T** out() {
    reset();
    return &held_;
  }

 private:
  T* held_ = nullptr;
};

template <typename T>
using GObjectRef = GOwned<T, g_object_unref>;
using GBytesRef = GOwned<GBytes, g_bytes_unref>;
using GVariantRef = GOwned<GVariant, g_variant_unref>;
using GErrorOwned = GOwned<GError, g_error_free>;

// A reference the caller already owns (a constructor's result), now held.
template <typename T>
GObjectRef<T> adopt(T* object) {
  return GObjectRef<T>::adopt(object);
}

// A new reference to `object`, which the caller goes on holding too.
template <typename T>
GObjectRef<T> ref(T* object) {
  return GObjectRef<T>::adopt(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// A new reference to `object` that also sinks a floating one (a widget made but not yet packed).
template <typename T>
GObjectRef<T> ref_sink(T* object) {
  return GObjectRef<T>::adopt(object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr);
}

}  // namespace shell::linux_gtk
