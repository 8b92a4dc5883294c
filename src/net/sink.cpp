/*
 * Fixes the order of a sink's steps: the sink's own output takes each step first, then each
 * validator in the order it was added. The first refusal ends the step with that refusal's text,
 * so later validators never see it. Commit follows only an end that every validator accepted, and
 * abort runs once however often it is called.
 */
#include "net/sink.hpp"

namespace launcher::net {

Status Validator::init(const Head&) { return {}; }
Status Validator::write(std::string_view) { return {}; }
Status Validator::validate() { return {}; }

Sink& Sink::add(std::unique_ptr<Validator> validator) {
  validators_.push_back(std::move(validator));
  return *this;
}

Status Sink::init(const Head& head) {
  if (Status opened = open(head); !opened) return opened;
  for (const auto& v : validators_) {
    if (Status ok = v->init(head); !ok) return ok;
  }
  return {};
}

Status Sink::write(std::string_view chunk) {
  if (Status stored = put(chunk); !stored) return stored;
  for (const auto& v : validators_) {
    if (Status ok = v->write(chunk); !ok) return ok;
  }
  return {};
}

Status Sink::end() {
  if (Status finished = finish(); !finished) return finished;
  for (const auto& v : validators_) {
    if (Status ok = v->validate(); !ok) return ok;
  }
  commit();
  return {};
}

void Sink::abort() {
  if (aborted_) return;
  aborted_ = true;
  for (const auto& v : validators_) v->abort();
  discard();
}

Status Sink::open(const Head&) { return {}; }
Status Sink::finish() { return {}; }

Status StringSink::put(std::string_view chunk) {
  body_.append(chunk);
  return {};
}

// For example, 204 passes, while 304 and 404 fall outside 200 to 299 and are refused with the
// caller's text.
Status SuccessStatus::init(const Head& head) {
  if (head.status < 200 || head.status > 299) return Fail(refusal_(head.status));
  return {};
}

}  // namespace launcher::net
