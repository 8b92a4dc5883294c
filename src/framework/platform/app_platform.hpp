#pragma once
// The operating system's side of the application: the main loop, posting work to the main thread, and the
// single-instance claim. One implementation per platform lives in a folder of its own (gtk/ here).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace launcher::framework::platform {

using SecondInstanceCallback = std::function<void(std::vector<std::string> args, std::string cwd)>;

class AppPlatform {
 public:
  explicit AppPlatform(std::string app_id);
  ~AppPlatform();
  AppPlatform(const AppPlatform&) = delete;
  AppPlatform& operator=(const AppPlatform&) = delete;

  // Claims the application identifier. When another copy holds it, this copy hands it its arguments and
  // working directory and ends the process with status 0; it never returns in that case.
  Status claim_single_instance(SecondInstanceCallback on_second);

  // Runs the main loop until the last window is gone; `on_ready` runs once on the main thread when the
  // loop has started. Returns the loop's exit status.
  int run(std::function<Status()> on_ready);
  void quit();

  // Queues `work` on the main thread; callable from any thread.
  static void post(std::function<void()> work);
  void* native_app() const;  // the toolkit's application object

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The shell's default address rule: only mailto:, tel:, http: and https: addresses are opened.
bool shell_may_open(const std::string& uri);
// Opens `uri` in the user's default program when the rule admits it; false otherwise.
bool open_in_default_browser(const std::string& uri);

// The process's command-line arguments, program name first.
std::vector<std::string> process_arguments();

// The separator between the parts of a native path.
const char* path_separator();

}  // namespace launcher::framework::platform
