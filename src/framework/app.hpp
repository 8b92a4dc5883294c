#pragma once
// The application builder and the built application: plugins set up in registration order, the command
// bridge, events to the page from any thread, and the one window created once the main loop is ready.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/event_sink.hpp"
#include "framework/core/app_context.hpp"
#include "framework/core/command_bridge.hpp"
#include "framework/core/event_hub.hpp"
#include "framework/core/plugin.hpp"
#include "framework/platform/app_platform.hpp"
#include "framework/platform/native_window.hpp"

namespace launcher::framework {

// Sent to the page whenever the main window's size or maximised state changes: {width, height, maximized}.
inline constexpr const char* kWindowResizedEvent = "window_resized";

class App {
 public:
  App(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins, CommandHandler handler);
  ~App();

  // Runs the main loop until the window is closed, then ends the process; never returns.
  [[noreturn]] void run();

  // Sends `payload` to every page listener of `event`; callable from any thread.
  Status emit(const std::string& event, const nlohmann::json& payload);
  AppHandle handle() const { return AppHandle(sink_); }

  const AppContext& context() const { return context_; }
  platform::AppPlatform& platform() { return *platform_; }
  platform::NativeWindow* window() { return window_.get(); }
  EventHub& events() { return events_; }

  // Sets up every plugin in registration order; the first failure is returned.
  Status setup_plugins();

 private:
  Status create_window();
  void on_message(std::string raw, bool from_local_page, std::shared_ptr<Responder> responder);

  AppContext context_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::unique_ptr<platform::AppPlatform> platform_;
  std::unique_ptr<platform::NativeWindow> window_;
  CommandBridge bridge_;
  EventHub events_;
  std::shared_ptr<EventSink> sink_;
};

class Builder {
 public:
  Builder() = default;
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& invoke_handler(CommandHandler handler);
  // Builds the application: core modules and plugins are set up here; no window exists yet.
  Result<std::unique_ptr<App>> build(AppContext context);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
};

}  // namespace launcher::framework
