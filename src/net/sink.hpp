#pragma once
// Where the body of an answer goes, and what must hold of it. A transfer feeds one sink: the head when it
// has arrived, then every body chunk in order, then the end; or, when anything fails, the abort. The sink
// owns a list of validators that see the same steps after its own output has taken them:
//
//   init(head)      the head has arrived and the output is open; may refuse the answer at once
//   write(chunk)    a chunk has been stored
//   validate()      the body has ended and the output is complete; may refuse what arrived
//   abort()         the transfer failed or was refused; nothing more comes
//
// A refusal is the refuser's own text; the transfer stops with it. Only the transfer (perform) calls the
// steps, and a sink serves one transfer.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "net/head.hpp"

namespace launcher::net {

class Validator {
 public:
  virtual ~Validator() = default;
  virtual Status init(const Head& head);
  virtual Status write(std::string_view chunk);
  virtual Status validate();
  virtual void abort() {}
};

class Sink {
 public:
  virtual ~Sink() = default;
  Sink() = default;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Validators run in the order they were added.
  Sink& add(std::unique_ptr<Validator> validator);

  // The transfer's steps.
  Status init(const Head& head);         // open(head), then every validator's init
  Status write(std::string_view chunk);  // put(chunk), then every validator's write
  Status end();                          // finish(), then every validator's validate, then commit()
  void abort();                          // every validator's abort, then discard(); once

 protected:
  virtual Status open(const Head& head);
  virtual Status put(std::string_view chunk) = 0;
  virtual Status finish();  // the output is complete (a file: flushed and closed)
  virtual void commit() {}  // everything held: the output stays
  virtual void discard() {}

 private:
  std::vector<std::unique_ptr<Validator>> validators_;
  bool aborted_ = false;
};

// The body in memory.
class StringSink : public Sink {
 public:
  const std::string& body() const { return body_; }
  std::string take() { return std::move(body_); }

 protected:
  Status put(std::string_view chunk) override;
  std::string body_;
};

// Refuses an answer whose status is outside 200 to 299 when its head arrives, so that its body is not read;
// the text is the caller's.
class SuccessStatus final : public Validator {
 public:
  explicit SuccessStatus(std::function<std::string(long status)> refusal) : refusal_(std::move(refusal)) {}
  Status init(const Head& head) override;

 private:
  std::function<std::string(long status)> refusal_;
};

}  // namespace launcher::net
