#include "framework/app.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "framework/core_modules.hpp"

namespace launcher::framework {

namespace {

class AppEventSink final : public EventSink {
 public:
  explicit AppEventSink(App& app) : app_(app) {}
  Status emit(const std::string& event, const nlohmann::json& payload) override { return app_.emit(event, payload); }

 private:
  App& app_;
};

#if LAUNCHER_TEST_HOOKS
// Test builds only: the start-up benchmark's clock (bench/startup.py). With LAUNCHER_STARTUP_PROBE set,
// the page's first message writes "first-page-message <ns>" to standard error, and the page's report that
// its login page has been drawn (the test build's page calls "startup_probe|shown" with {"screen":
// "login"}) writes "login-page-shown <ns>", each once, in nanoseconds of the monotonic clock. The value
// says where the process ends: "login" at the login page, "report" nowhere (scripts and tests wait for the
// lines), any other at the first message. The report call is answered here, probe or not: gives true then.
// Messages arrive on the main thread only.
bool startup_probe(const std::string& raw, Responder& responder) {
  static bool first_reported = false;
  static bool login_reported = false;
  const char* probe = std::getenv("LAUNCHER_STARTUP_PROBE");
  const std::string_view mode = probe ? probe : "";
  auto report = [probe](const char* line, bool& reported, bool end_here) {
    if (!probe || reported) return;
    reported = true;
    std::fprintf(stderr, "%s %lld\n", line,
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch())
                                            .count()));
    std::fflush(stderr);
    if (end_here) std::_Exit(0);
  };
  report("first-page-message", first_reported, mode != "report" && mode != "login");
  constexpr std::string_view kReport = "startup_probe|shown";
  if (raw.find(kReport) == std::string::npos) return false;
  auto message = parse_bridge_message(raw);
  if (!message || message->command != kReport) return false;
  const auto screen = message->args.find("screen");
  if (screen != message->args.end() && *screen == "login") report("login-page-shown", login_reported, mode == "login");
  responder.resolve("null");
  return true;
}
#endif

}  // namespace

App::App(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins, CommandHandler handler)
    : context_(std::move(context)),
      plugins_(std::move(plugins)),
      platform_(std::make_unique<platform::AppPlatform>(context_.config.identifier)),
      bridge_(PermissionAuthority(context_.grant)),
      sink_(std::make_shared<AppEventSink>(*this)) {
  bridge_.set_command_handler(std::move(handler));
  // The framework's own modules answer before any plugin, in the order the page meets them.
  for (auto& module : make_core_modules(*this)) plugins_.insert(plugins_.begin(), std::move(module));
  for (auto& plugin : plugins_) bridge_.add_plugin(*plugin);
}

App::~App() = default;

Status App::setup_plugins() {
  for (auto& plugin : plugins_) {
    if (Status status = plugin->setup(*this); !status) {
      return Fail("plugin " + std::string(plugin->name()) + " failed to set up: " + status.error());
    }
  }
  return {};
}

Status App::create_window() {
  platform::WebViewCallbacks callbacks;
  callbacks.on_message = [this](std::string raw, bool local, std::shared_ptr<Responder> responder) {
    on_message(std::move(raw), local, std::move(responder));
  };
  callbacks.on_outside_navigation = [](const std::string& uri) { platform::open_in_default_browser(uri); };
  callbacks.on_resized = [this](int width, int height, bool maximized) {
    (void)emit(kWindowResizedEvent, {{"width", width}, {"height", height}, {"maximized", maximized}});
  };
  auto window = platform::NativeWindow::create(*platform_, context_, std::move(callbacks));
  if (!window) return Fail(window.error());
  window_ = std::move(window.value());
  return {};
}

void App::on_message(std::string raw, bool from_local_page, std::shared_ptr<Responder> responder) {
  // Called from the toolkit's signal handler: nothing may unwind out of here. Once the call is an
  // Invocation, a throw leaves it unanswered and its last owner rejects it; before that, the responder
  // is answered here.
  bool handed_over = false;
  try {
#if LAUNCHER_TEST_HOOKS
    if (from_local_page && startup_probe(raw, *responder)) return;
#endif
    auto message = parse_bridge_message(raw);
    if (!message) {
      std::fprintf(stderr, "bridge: rejected a malformed message: %s\n", message.error().c_str());
      responder->reject(message.error());
      return;
    }
    CallerInfo caller{window_ ? window_->label() : "main", window_ ? window_->label() : "main", from_local_page,
                      handle()};
    handed_over = true;
    bridge_.route(
        Invocation(std::move(message->command), std::move(message->args), std::move(responder), std::move(caller)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bridge: a call failed: %s\n", e.what());
    if (!handed_over) responder->reject(task_failed_error(e.what()));
  } catch (...) {
    std::fprintf(stderr, "bridge: a call failed with an unknown exception\n");
    if (!handed_over) responder->reject(task_failed_error("unknown exception"));
  }
}

Status App::emit(const std::string& event, const nlohmann::json& payload) {
  if (!events_.has_listener(event)) return {};
  std::string script = EventHub::delivery_script(event, payload);
  platform::AppPlatform::post([this, script = std::move(script)] {
    if (window_) window_->evaluate_script(script);
  });
  return {};
}

void App::run() {
  const int status = platform_->run([this] { return create_window(); });
  // Tasks still running on the runtime's pools do not finish and are not answered.
  std::fflush(nullptr);
  std::_Exit(status);
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(AppContext context) {
  auto app = std::make_unique<App>(std::move(context), std::move(plugins_), std::move(handler_));
  if (Status status = app->setup_plugins(); !status) return Fail(status.error());
  return app;
}

}  // namespace launcher::framework
