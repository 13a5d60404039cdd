// Owners of what GLib hands over: objects, errors, byte buffers and the
// strings it allocates. The shell lets go of none of them by hand; a holder
// does, once, when it goes out of scope.
#pragma once

#include <string>
#include <utility>

#include <glib-object.h>

namespace quenvart::shell {

// Owns one T* and hands it to `Release` when it goes or takes another.
template <class T, auto Release>
class handle {
 public:
  handle() = default;
  // Takes over a pointer whose reference (or allocation) the caller owned.
  explicit handle(T* owned) noexcept : ptr_(owned) {}
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  handle(handle&& other) noexcept : ptr_(other.release()) {}
  handle& operator=(handle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~handle() { reset(); }

  T* get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  // Gives the pointer up without letting it go (to a call that takes it).
  T* release() noexcept { return std::exchange(ptr_, nullptr); }
  void reset(T* owned = nullptr) noexcept {
    if (T* old = std::exchange(ptr_, owned)) Release(old);
  }
  // For an out parameter (GError**, say): what the holder had is let go first.
  T** out() noexcept {
    reset();
    return &ptr_;
  }

 private:
  T* ptr_ = nullptr;
};

// One reference of a GObject.
template <class T>
using g_object_ptr = handle<T, g_object_unref>;

// A reference of its own to an object that someone else holds.
template <class T>
g_object_ptr<T> g_object_ref_ptr(T* object) {
  return g_object_ptr<T>(static_cast<T*>(g_object_ref(object)));
}

using g_error_ptr = handle<GError, g_error_free>;
using g_bytes_ptr = handle<GBytes, g_bytes_unref>;
// A string that GLib allocated (g_filename_to_uri and the like).
using g_char_ptr = handle<char, g_free>;

// Bytes that take over the text itself: a long text is handed on, not copied.
inline g_bytes_ptr bytes_of(std::string text) {
  auto* owned = new std::string(std::move(text));
  return g_bytes_ptr(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
}

}  // namespace quenvart::shell
