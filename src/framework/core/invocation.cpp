/*
 * Builds the error texts that commands are answered with, and implements Invocation, whose answer
 * state lives in a shared Once. resolve, reject and fail_task all go through Once::claim, an
 * atomic exchange, so whichever finishes first answers and the others do nothing. When the Once is
 * destroyed without an answer, its destructor rejects the call with kDroppedUnanswered. The
 * argument readers look keys up in the argument object and report missing keys and wrong types as
 * argument_error texts.
 */
#include "framework/core/invocation.hpp"

#include <cstdio>
#include <exception>

namespace launcher::framework {

std::string not_found_error(std::string_view command) { return "command " + std::string(command) + " not found"; }

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string task_failed_error(std::string_view what) { return "background task failed: " + std::string(what); }

Invocation::Once::Once(std::string command_name, std::shared_ptr<Responder> call_responder)
    : command(std::move(command_name)), responder(std::move(call_responder)) {}

// Checking done first means an answered call logs nothing when it is destroyed.
Invocation::Once::~Once() {
  if (done.load()) return;
  try {
    fail_task(kDroppedUnanswered);
  } catch (...) {
    // Nothing more can be done for this call; a destructor must not throw.
  }
}

void Invocation::Once::fail_task(std::string_view what) {
  const std::string text = task_failed_error(what);
  std::fprintf(stderr, "command %s: %s\n", command.c_str(), text.c_str());
  std::fflush(stderr);
  // The failure is logged even when the call was already answered; only the rejection depends on
  // winning claim.
  if (claim() && responder) responder->reject(text);
}

// once_ is built from command_ rather than command, because command has already been moved into
// command_. This relies on command_ being declared before once_.
Invocation::Invocation(std::string command, nlohmann::json args, std::shared_ptr<Responder> responder,
                       CallerInfo caller)
    : command_(std::move(command)),
      args_(std::move(args)),
      caller_(std::move(caller)),
      once_(std::make_shared<Once>(command_, std::move(responder))) {}

namespace {
const char* json_type_name(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::object:
      return "an object";
    case nlohmann::json::value_t::binary:
      return "binary data";
    // Integer, unsigned and floating values all fall to this default.
    default:
      return "a number";
  }
}
}  // namespace

Result<const nlohmann::json*> Invocation::json_arg(std::string_view key) const {
  if (!args_.is_object()) {
    return Fail(argument_error(command_, key, "the arguments are not an object"));
  }
  auto it = args_.find(key);
  if (it == args_.end()) {
    // For key "path" of command "x", this reads: invalid args `path` for command `x`: command x
    // missing required key path.
    return Fail(argument_error(command_, key, "command " + command_ + " missing required key " + std::string(key)));
  }
  return &*it;
}

template <class T>
Result<T> Invocation::typed_arg(std::string_view key, bool (nlohmann::json::*is_type)() const noexcept,
                                const char* expected) const {
  auto found = json_arg(key);
  if (!found) return Fail(found.error());
  const nlohmann::json& value = *found.value();
  // Calls the given predicate through a member pointer (is_string for string_arg), so get<T> is
  // only reached when the value has a matching type.
  if (!(value.*is_type)()) {
    return Fail(argument_error(command_, key,
                               std::string("invalid type: ") + json_type_name(value) + ", expected " + expected));
  }
  return value.get<T>();
}

Result<std::string> Invocation::string_arg(std::string_view key) const {
  return typed_arg<std::string>(key, &nlohmann::json::is_string, "a string");
}

Result<bool> Invocation::bool_arg(std::string_view key) const {
  return typed_arg<bool>(key, &nlohmann::json::is_boolean, "a boolean");
}

void Invocation::resolve(const nlohmann::json& value) {
  // The early done check skips dumping a value for a call that is already answered; claim below
  // still decides any race.
  if (!once_ || once_->done.load()) return;
  // Written out before the call counts as answered: should this throw, the call can still be rejected.
  std::string json = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (!once_->claim()) return;
  if (once_->responder) once_->responder->resolve(std::move(json));
}

// Unlike resolve, nothing needs preparing before claim, since the text is already built.
void Invocation::reject(std::string text) {
  if (!once_ || !once_->claim()) return;
  if (once_->responder) once_->responder->reject(std::move(text));
}

void Invocation::reject_task_failed(std::string_view what) {
  if (once_) once_->fail_task(what);
}

// A moved-from invocation counts as answered, since it can no longer answer.
bool Invocation::answered() const { return !once_ || once_->done.load(); }

}  // namespace launcher::framework
