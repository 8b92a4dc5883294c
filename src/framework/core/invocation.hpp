#pragma once
// One command call of the page: its name, its JSON object of named arguments, who called, and the responder
// through which it is answered or rejected exactly once, from whichever thread finishes it. A call that is
// dropped without an answer (its last owner destroyed, or assigned over) is rejected then, so the page never
// waits for ever.
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/event_sink.hpp"
#include "base/result.hpp"

namespace launcher::framework {

// Delivers the answer to the page. The bridge's implementation marshals it to the main loop.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(std::string json) = 0;
  virtual void reject(std::string text) = 0;
};

struct CallerInfo {
  std::string window_label;
  std::string webview_label;
  bool from_local_page = false;
  AppHandle app;  // what the command emits its events through
};

std::string not_found_error(std::string_view command);
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);
// "background task failed: " + what: the rejection of a call whose task ended abnormally.
std::string task_failed_error(std::string_view what);
// What `task_failed_error` names for a call that was dropped unanswered.
inline constexpr const char* kDroppedUnanswered = "the call was dropped without an answer";

class Invocation {
 public:
  Invocation(std::string command, nlohmann::json args, std::shared_ptr<Responder> responder, CallerInfo caller);
  Invocation(Invocation&&) noexcept = default;
  Invocation& operator=(Invocation&&) noexcept = default;
  Invocation(const Invocation&) = delete;
  Invocation& operator=(const Invocation&) = delete;

  const std::string& command() const { return command_; }
  const nlohmann::json& args() const { return args_; }
  const CallerInfo& caller() const { return caller_; }

  // Reads one named argument as a text, a boolean or any JSON value; failure is the argument error
  // naming the key, the command and the reason. A JSON value is handed out in place, never copied; the
  // pointer stays valid while the call's arguments live (moving the invocation keeps them).
  Result<std::string> string_arg(std::string_view key) const;
  Result<bool> bool_arg(std::string_view key) const;
  Result<const nlohmann::json*> json_arg(std::string_view key) const;

  // Each answers at most once; later calls, and calls on a moved-from invocation, do nothing.
  void resolve(const nlohmann::json& value);
  void reject(std::string text);
  // For a task that ended abnormally (threw) instead of answering: writes the failure to the standard error
  // stream and rejects with task_failed_error(what), unless the call was answered already.
  void reject_task_failed(std::string_view what);
  bool answered() const;

 private:
  struct Once {
    Once(std::string command, std::shared_ptr<Responder> responder);
    Once(const Once&) = delete;
    Once& operator=(const Once&) = delete;
    ~Once();  // rejects a call that nobody answered
    // True for the first answer only.
    bool claim() { return !done.exchange(true); }
    void fail_task(std::string_view what);

    std::string command;  // for the log
    std::shared_ptr<Responder> responder;
    std::atomic<bool> done{false};
  };
  template <class T>
  Result<T> typed_arg(std::string_view key, bool (nlohmann::json::*is_type)() const noexcept,
                      const char* expected) const;

  std::string command_;
  nlohmann::json args_;
  CallerInfo caller_;
  std::shared_ptr<Once> once_;
};

}  // namespace launcher::framework
