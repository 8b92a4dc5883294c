#pragma once
// The one libcurl transfer of the program: a request, run with the given settings, feeds a sink (with its
// validators) and gives the final head. Blocking; run it on the blocking pool.
//
//   net::StringSink body;
//   auto url = net::Url::parse("https://example.org/a");
//   auto head = net::perform(settings, net::Request{.url = std::move(url.value())}, body);
//
// Every transfer verifies the peer's certificate and host name, follows no redirect, uses only the
// settings' protocols, and shares the process's one DNS cache (connections and TLS sessions are not shared
// between threads: see share.cpp). A Handle keeps its connections for the next transfer it runs.
#include <memory>
#include <string>

#include "base/result.hpp"
#include "net/head.hpp"
#include "net/request.hpp"
#include "net/settings.hpp"
#include "net/sink.hpp"

namespace launcher::net {

struct Error {
  enum class Kind {
    transfer,   // libcurl's description: the address, connecting, TLS, a protocol not allowed, a time-out,
                // a body that broke off
    too_large,  // the body is longer than the settings' max_body (as announced or as it arrived)
    cancelled,  // the request's cancel flag was raised
    refused,    // the sink or one of its validators refused: its own text
    thrown,     // the sink or a validator threw: the exception's text, or "unknown exception"
  };
  Kind kind;
  std::string text;
};

// One libcurl handle, used by one transfer at a time (from any thread), that keeps its open connections
// and TLS sessions for the next one. Every transfer starts from a handle reset to libcurl's defaults, so
// nothing of one request carries over into the next.
class Handle {
 public:
  Handle();
  ~Handle();
  Handle(Handle&&) noexcept;
  Handle& operator=(Handle&&) noexcept;

 private:
  friend Result<Head, Error> perform(Handle&, const Settings&, const Request&, Sink&);
  struct Easy;
  std::unique_ptr<Easy> easy_;
};

// Runs `request`. The sink gets the head of the final answer once (informational answers are skipped),
// then each body chunk in order, then its end; on any failure its abort instead. The answer's status is
// not examined here: a sink's validator may. Succeeds with the head.
Result<Head, Error> perform(Handle& handle, const Settings& settings, const Request& request, Sink& sink);
// The same on a handle of its own.
Result<Head, Error> perform(const Settings& settings, const Request& request, Sink& sink);

}  // namespace launcher::net
