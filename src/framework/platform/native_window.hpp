#pragma once
// The one window and its web view.
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "framework/core/app_context.hpp"
#include "framework/core/invocation.hpp"

namespace launcher::framework::platform {

class AppPlatform;

struct WebViewCallbacks {
  // A raw bridge message from the page; `from_local_page` tells whether the view shows the embedded page.
  std::function<void(std::string raw, bool from_local_page, std::shared_ptr<Responder> responder)> on_message;
  // An address the view will not navigate to (anything outside the embedded page): opened elsewhere.
  std::function<void(const std::string& uri)> on_outside_navigation;
  // The window's size (logical pixels) or maximised state changed; main thread.
  std::function<void(int width, int height, bool maximized)> on_resized;
};

class NativeWindow {
 public:
  static Result<std::unique_ptr<NativeWindow>> create(AppPlatform& platform, const AppContext& context,
                                                      WebViewCallbacks callbacks);
  ~NativeWindow();

  const std::string& label() const;
  void evaluate_script(const std::string& script);  // main thread only
  void minimize();
  void toggle_maximize();
  bool is_maximized() const;
  void close();
  // Moves the window with the mouse, starting from the left-button press on the web view that is still
  // held; false when there is none.
  bool start_dragging();
  void* toolkit_window() const;  // the toolkit's window object, e.g. as the parent of a dialog

  struct Impl;

 private:
  explicit NativeWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Where the page is served from: the embedded table's scheme and host.
inline constexpr const char* kPageScheme = "launcher";
inline constexpr const char* kPageOrigin = "launcher://localhost";

}  // namespace launcher::framework::platform
