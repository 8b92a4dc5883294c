#pragma once
// Owners for the GLib-family handles of the GTK platform: GObjectPtr<T> holds one reference to a GObject,
// RefPtr the same for a reference-counted boxed type, BoxedPtr a value that has exactly one owner, and
// ErrorPtr a call's GError.
//
//   GObjectPtr<WebKitSettings> settings(webkit_settings_new());  // takes over the new object's reference
//   auto context = GObjectPtr<JSCContext>::ref(borrowed);        // adds a reference of its own
//
// Widgets are not held here: a window is destroyed, and the widgets inside it go with their container.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

namespace launcher::framework::platform {

template <class T, T* (*Ref)(T*), void (*Unref)(T*)>
class RefPtr {
 public:
  RefPtr() = default;
  // Takes over a reference that the caller owns (a new object, or a result returned with its reference).
  explicit RefPtr(T* owned) noexcept : p_(owned) {}
  // Adds a reference of its own to an object that the caller only borrows.
  static RefPtr ref(T* borrowed) noexcept { return RefPtr(borrowed ? Ref(borrowed) : nullptr); }

  RefPtr(const RefPtr& other) noexcept : p_(other.p_ ? Ref(other.p_) : nullptr) {}
  RefPtr(RefPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  RefPtr& operator=(RefPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~RefPtr() {
    if (p_) Unref(p_);
  }

  T* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Gives the reference to the caller.
  [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }
  void reset() noexcept { RefPtr().swap(*this); }
  void swap(RefPtr& other) noexcept { std::swap(p_, other.p_); }

 private:
  T* p_ = nullptr;
};

namespace detail {
template <class T>
T* object_ref(T* object) {
  return static_cast<T*>((g_object_ref)(object));
}
template <class T>
void object_unref(T* object) {
  (g_object_unref)(object);
}
}  // namespace detail

template <class T>
using GObjectPtr = RefPtr<T, detail::object_ref<T>, detail::object_unref<T>>;

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};

// One owner; `Free` releases the value.
template <class T, auto Free>
using BoxedPtr = std::unique_ptr<T, FreeWith<Free>>;

using BytesPtr = BoxedPtr<GBytes, g_bytes_unref>;
using UriPtr = BoxedPtr<GUri, g_uri_unref>;
using CharsPtr = BoxedPtr<gchar, g_free>;
using StrvPtr = BoxedPtr<gchar*, g_strfreev>;
using EventPtr = BoxedPtr<GdkEvent, gdk_event_free>;
using UserScriptPtr = BoxedPtr<WebKitUserScript, webkit_user_script_unref>;
using ScriptReplyPtr =
    RefPtr<WebKitScriptMessageReply, webkit_script_message_reply_ref, webkit_script_message_reply_unref>;
using ApplicationInfoPtr = BoxedPtr<WebKitApplicationInfo, webkit_application_info_unref>;

// The error of a call that reports one through a GError** out-parameter, which out() gives:
// `ErrorPtr error; if (!g_f(..., error.out())) use(error->message);`.
class ErrorPtr {
 public:
  ErrorPtr() = default;
  ErrorPtr(ErrorPtr&& other) noexcept : error_(std::exchange(other.error_, nullptr)) {}
  ErrorPtr& operator=(ErrorPtr&& other) noexcept {
    std::swap(error_, other.error_);
    return *this;
  }
  ~ErrorPtr() { reset(); }

  // Frees an earlier error and lets the call write the new one here.
  GError** out() noexcept {
    reset();
    return &error_;
  }
  GError* get() const noexcept { return error_; }
  GError* operator->() const noexcept { return error_; }
  explicit operator bool() const noexcept { return error_ != nullptr; }
  void reset() noexcept {
    if (error_) g_error_free(std::exchange(error_, nullptr));
  }

 private:
  GError* error_ = nullptr;
};

}  // namespace launcher::framework::platform
