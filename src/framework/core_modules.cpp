/*
 * Answers the framework's built-in page command groups: event listener registration, the native
 * window, the user's home folder and application facts. Each handle() returns false for a name it
 * does not know, which leaves the call to the framework's not-found answer, and true once it has
 * resolved or rejected the call. None of them reads its permission decision; only admitted
 * commands reach handle(). make_core_modules builds one of each, and all but the path module keep
 * a reference to the App, which must outlive them.
 */
#include "framework/core_modules.hpp"

#include "framework/app.hpp"
#include "framework/platform/user_folder.hpp"

namespace launcher::framework {

namespace {

class EventModule final : public Plugin {
 public:
  explicit EventModule(App& app) : app_(app) {}
  std::string_view name() const override { return "event"; }
  std::string_view command_group() const override { return "event"; }
  // Both commands need a string "event" and an unsigned integer "handler". Listen answers with
  // that same number, so the page gets back the id it sent, while unlisten answers null. A bad
  // argument is rejected but still returns true, because the command was recognised.
  bool handle(std::string_view command, Invocation& call, const PermissionAuthority::Decision&) override {
    if (command != "listen" && command != "unlisten") return false;
    auto event = call.string_arg("event");
    if (!event) return call.reject(event.error()), true;
    auto found = call.json_arg("handler");
    if (!found) return call.reject(found.error()), true;
    const nlohmann::json* handler = found.value();
    if (!handler->is_number_unsigned()) {
      return call.reject(argument_error(call.command(), "handler", "expected an unsigned integer")), true;
    }
    if (command == "listen") {
      app_.events().listen(event.value(), handler->get<std::uint64_t>());
      call.resolve(*handler);
    } else {
      app_.events().unlisten(event.value(), handler->get<std::uint64_t>());
      call.resolve(nullptr);
    }
    return true;
  }

 private:
  App& app_;
};

class WindowModule final : public Plugin {
 public:
  explicit WindowModule(App& app) : app_(app) {}
  std::string_view name() const override { return "window"; }
  std::string_view command_group() const override { return "window"; }
  bool handle(std::string_view command, Invocation& call, const PermissionAuthority::Decision&) override {
    // The window check comes before the command name. While no window is open, every command of
    // this group, known or not, is rejected instead of being left to not-found.
    platform::NativeWindow* window = app_.window();
    if (!window) return call.reject("the window is not open"), true;
    if (command == "is_maximized") {
      call.resolve(window->is_maximized());
    } else if (command == "minimize") {
      window->minimize();
      call.resolve(nullptr);
    } else if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
      window->toggle_maximize();
      call.resolve(nullptr);
    } else if (command == "close") {
      window->close();
      call.resolve(nullptr);
    } else if (command == "start_dragging") {
      window->start_dragging();  // a press already released moves nothing
      call.resolve(nullptr);
    } else if (command == "title") {
      // The title comes from the first configured window, not from the live native window.
      call.resolve(app_.context().config.windows.front().title);
    } else {
      return false;
    }
    return true;
  }

 private:
  App& app_;
};

// Paths: the user's folders. The native separator reaches the page in its document-start script.
class PathModule final : public Plugin {
 public:
  std::string_view name() const override { return "path"; }
  std::string_view command_group() const override { return "path"; }
  bool handle(std::string_view command, Invocation& call, const PermissionAuthority::Decision&) override {
    if (command != "resolve_directory") return false;
    auto directory = call.string_arg("directory");
    if (!directory) return call.reject(directory.error()), true;
    // Only "home" is known. Any other name, for example "documents", is rejected with an argument
    // error that names it.
    if (directory.value() != "home") {
      return call.reject(argument_error(call.command(), "directory", "unknown directory " + directory.value())), true;
    }
    call.resolve(platform::home_folder());
    return true;
  }
};

class AppModule final : public Plugin {
 public:
  explicit AppModule(App& app) : app_(app) {}
  std::string_view name() const override { return "app"; }
  std::string_view command_group() const override { return "app"; }
  // Every answer comes from the loaded configuration, the package data or the framework constant,
  // so unlike the window group none of these depends on the window being open.
  bool handle(std::string_view command, Invocation& call, const PermissionAuthority::Decision&) override {
    const auto& config = app_.context().config;
    if (command == "name") {
      call.resolve(config.product_name);
    } else if (command == "version") {
      call.resolve(config.version);
    } else if (command == "identifier") {
      call.resolve(config.identifier);
    } else if (command == "bundle_type") {
      call.resolve(app_.context().package.bundle_type);
    } else if (command == "framework_version") {
      call.resolve(kFrameworkVersion);
    } else {
      return false;
    }
    return true;
  }

 private:
  App& app_;
};

}  // namespace

// Setup runs in the order of this vector, and each command group appears in it once.
std::vector<std::unique_ptr<Plugin>> make_core_modules(App& app) {
  std::vector<std::unique_ptr<Plugin>> modules;
  modules.push_back(std::make_unique<AppModule>(app));
  modules.push_back(std::make_unique<WindowModule>(app));
  modules.push_back(std::make_unique<EventModule>(app));
  modules.push_back(std::make_unique<PathModule>());
  return modules;
}

}  // namespace launcher::framework
