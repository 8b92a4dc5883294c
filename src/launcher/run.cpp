/*
 * Creates the packaged application context on a pthread with an 8 MiB stack, then builds the app
 * on the calling thread and runs its event loop. run registers the plugins, giving each networked
 * one the build's CA file, and installs one command handler. That handler passes every invocation
 * to dispatch_command with an update configuration captured once at setup. Failing to create the
 * thread, to produce the context or to build the app prints to stderr and ends the process with
 * status 101, without running destructors or exit handlers.
 */
#include "launcher/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "base/os_error.hpp"
#include "build_settings.hpp"
#include "framework/plugins/plugins.hpp"
#include "launcher/commands/dispatch_command.hpp"

namespace launcher {

namespace {

// 8 × 1024 × 1024 bytes; the creation-failure message below states the same size.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr const char* kContextThreadName = "app-context";

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "thread 'main' panicked:\n%s\n", message.c_str());
  std::fflush(stderr);
  // Flushes explicitly first, because _Exit skips stdio's flushing at exit.
  std::_Exit(101);
}

// Carries the context from the thread to its caller; it stays empty when building throws, and that
// is the only failure signal the caller reads.
struct ContextThread {
  std::optional<framework::AppContext> context;
  static void* body(void* data) {
    auto* self = static_cast<ContextThread*>(data);
    // Nothing may escape the thread body, since an uncaught exception there would call
    // std::terminate. Each exception is therefore reported here, and the joining thread decides
    // what to do.
    try {
      self->context.emplace(run_context_builder());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "thread '%s' panicked:\n%s\n", kContextThreadName, e.what());
    } catch (...) {
      std::fprintf(stderr, "thread '%s' panicked\n", kContextThreadName);
    }
    return nullptr;
  }
};

// Builds the packaged context on a thread of its own with an 8 MiB stack and waits for it.
framework::AppContext build_context_on_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Lives in this frame and outlives the thread, because pthread_join runs before the function
  // returns.
  ContextThread state;
  pthread_t thread{};
  int err = pthread_attr_setstacksize(&attr, kContextStack);
  // The thread is created only if the stack size was accepted, so either error code reaches the
  // single check below.
  if (err == 0) err = pthread_create(&thread, &attr, &ContextThread::body, &state);
  pthread_attr_destroy(&attr);
  if (err != 0) fatal("unable to create thread with 8MiB stack: " + os_error_text(err));
  pthread_setname_np(thread, kContextThreadName);
  pthread_join(thread, nullptr);
  if (!state.context) {
    std::fputs("the generated application context panicked during creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*state.context);
}

}  // namespace

void on_second_instance(framework::App&, std::vector<std::string>, std::string) {}

framework::AppContext run_context_builder() { return package::build_app_context(); }

void run() {
  // The build's trust (the test certificate authority of a demo or test build) for every transfer: the
  // plugins' here, the update runs' in their configuration.
  const std::string ca_file = build_settings::kExtraCaFile;
  framework::Builder builder;
  builder.plugin(framework::single_instance_plugin(&on_second_instance))
      .plugin(framework::os_plugin())
      .plugin(framework::process_plugin())
      .plugin(framework::updater_plugin(framework::updater_network(ca_file)))
      .plugin(framework::shell_plugin())
      .plugin(framework::dialog_plugin())
      .plugin(framework::http_plugin(framework::http_plugin_network(ca_file)))
      .plugin(framework::store_plugin())
      .plugin(framework::credentials_plugin());
  // Built once; every update run gets its own copy.
  builder.invoke_handler(
      [config = update_config_from_build()](framework::Invocation& call) { return dispatch_command(call, config); });
  // build_context_on_thread has already joined its thread, so the context is complete before the
  // builder takes it.
  auto app = builder.build(build_context_on_thread());
  if (!app) fatal("error while running the application: " + app.error());
  app.value()->run();
}

}  // namespace launcher
