#include "framework/plugins/http.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/runtime.hpp"
#include "framework/plugins/plugins.hpp"
#include "net/transfer.hpp"

namespace launcher::framework {

namespace {

// The page's request: its address as the page wrote it, and what is sent.
struct RequestSpec {
  std::string url;
  net::Request request;
};

// RFC 9110 token characters: what a method or a header name is made of.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// A header value may not end the header line early.
bool is_field_value(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Result<RequestSpec> read_client_config(const Invocation& call) {
  auto config = call.json_arg("clientConfig");
  if (!config) return Fail(config.error());
  auto bad = [&](std::string_view key, const std::string& reason) {
    return Fail(argument_error(call.command(), key, reason));
  };
  const nlohmann::json& c = *config.value();
  if (!c.is_object()) return bad("clientConfig", "invalid type, expected an object");

  auto method_arg = c.find("method");
  if (method_arg == c.end() || !method_arg->is_string()) return bad("clientConfig.method", "expected a string");
  std::string method = method_arg->get<std::string>();
  if (!is_token(method)) return bad("clientConfig.method", "not an HTTP method: " + method);

  auto url_arg = c.find("url");
  if (url_arg == c.end() || !url_arg->is_string()) return bad("clientConfig.url", "expected a string");
  std::string url = url_arg->get<std::string>();
  auto parsed = net::Url::parse(url);
  if (!parsed) return bad("clientConfig.url", "not a valid address: " + parsed.error());
  RequestSpec spec{.url = std::move(url), .request = {.method = std::move(method), .url = std::move(parsed.value())}};

  if (auto headers = c.find("headers"); headers != c.end() && !headers->is_null()) {
    if (!headers->is_array()) return bad("clientConfig.headers", "expected an array of [name, value] pairs");
    for (const auto& pair : *headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return bad("clientConfig.headers", "expected an array of [name, value] pairs");
      }
      std::string name = pair[0].get<std::string>(), value = pair[1].get<std::string>();
      if (!is_token(name)) return bad("clientConfig.headers", "not a header name: " + name);
      if (!is_field_value(value)) return bad("clientConfig.headers", "the value of " + name + " holds a line break");
      spec.request.headers.emplace_back(std::move(name), std::move(value));
    }
  }

  if (auto data = c.find("data"); data != c.end() && !data->is_null()) {
    if (!data->is_string()) return bad("clientConfig.data", "expected a string or null");
    spec.request.body = data->get<std::string>();
  }
  return spec;
}

// One request of the page, shared by the table of open requests and the job that carries it out.
struct Transfer {
  Transfer(std::uint64_t id, RequestSpec s) : rid(id), spec(std::move(s)) { spec.request.cancel = &cancelled; }
  const std::uint64_t rid;
  RequestSpec spec;  // read by the job alone
  std::atomic<bool> cancelled{false};

  std::mutex mutex;                       // everything below
  std::optional<nlohmann::json> head;     // the answer of fetch_send, once the response head is in
  std::optional<std::string> send_error;  // the request could not be sent (no head will come)
  bool finished = false;                  // the body has ended (body) or broken off (body_error)
  std::string body;
  std::optional<std::string> body_error;
  std::optional<Invocation> sender, reader;  // fetch_send and fetch_read_body waiting for the above
  bool send_asked = false, read_asked = false;
};

struct Transfers {
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<Transfer>> by_rid;
  std::uint64_t next_rid = 1;

  std::shared_ptr<Transfer> add(RequestSpec spec) {
    std::lock_guard lock(mutex);
    const std::uint64_t rid = next_rid++;
    auto transfer = std::make_shared<Transfer>(rid, std::move(spec));
    by_rid.emplace(rid, transfer);
    return transfer;
  }
  std::shared_ptr<Transfer> find(std::uint64_t rid) {
    std::lock_guard lock(mutex);
    auto it = by_rid.find(rid);
    return it == by_rid.end() ? nullptr : it->second;
  }
  void forget(std::uint64_t rid) {
    std::lock_guard lock(mutex);
    by_rid.erase(rid);
  }
};

constexpr const char* kCancelled = "the request was cancelled";

std::string too_long(const Transfer& t, std::uint64_t max_body) {
  return "the response body from " + t.spec.url + " exceeds the limit of " + std::to_string(max_body) + " bytes";
}

// The page's answer as its transfer arrives: the head goes to a waiting fetch_send (or is kept for the one
// to come), the body is kept for fetch_read_body.
class PageAnswer final : public net::StringSink {
 public:
  explicit PageAnswer(Transfer& t) : t_(t) {}
  bool head_delivered() const { return head_delivered_; }

 protected:
  Status open(const net::Head& answer) override {
    nlohmann::json pairs = nlohmann::json::array();
    for (const auto& [name, value] : answer.headers) pairs.push_back(nlohmann::json::array({name, value}));
    nlohmann::json head = {{"status", answer.status},
                           {"statusText", answer.reason},
                           {"url", answer.url.empty() ? t_.spec.url : answer.url},
                           {"headers", std::move(pairs)},
                           {"rid", t_.rid}};
    std::optional<Invocation> sender;
    {
      std::lock_guard lock(t_.mutex);
      t_.head = head;
      sender.swap(t_.sender);
    }
    head_delivered_ = true;
    if (sender) sender->resolve(head);
    return {};
  }

 private:
  Transfer& t_;
  bool head_delivered_ = false;
};

// Carries out one request; the body, or the text of the step that failed.
Result<std::string> run_request(Transfer& t, const net::Settings& settings) {
  PageAnswer answer(t);
  auto done = net::perform(settings, t.spec.request, answer);
  if (done) return answer.take();
  const net::Error& error = done.error();
  switch (error.kind) {
    case net::Error::Kind::cancelled:
      return Fail(std::string(kCancelled));
    case net::Error::Kind::too_large:
      return Fail(too_long(t, settings.max_body.value_or(0)));
    case net::Error::Kind::refused:
      return Fail(error.text);
    case net::Error::Kind::thrown:
      return Fail(std::string(answer.head_delivered() ? "the response body could not be kept"
                                                      : "the response could not be read"));
    case net::Error::Kind::transfer:
      break;
  }
  return Fail(answer.head_delivered() ? "the response body from " + t.spec.url + " broke off: " + error.text
                                      : "could not send the request to " + t.spec.url + ": " + error.text);
}

// Ends a transfer: the head that never came fails fetch_send; the body, whole or broken off, answers
// fetch_read_body. A request leaves the table with its last answer.
void finish(Transfers& table, Transfer& t, Result<std::string> outcome) {
  std::optional<Invocation> sender, reader;
  std::optional<Result<std::string>> read_answer;
  std::string send_answer;
  {
    std::lock_guard lock(t.mutex);
    if (!t.head) {
      t.send_error = outcome ? std::string("the response ended before its head") : outcome.error();
      send_answer = *t.send_error;
      sender.swap(t.sender);
      reader.swap(t.reader);
      if (reader) read_answer.emplace(Fail(send_answer));
    } else {
      t.finished = true;
      if (outcome) {
        t.body = std::move(outcome.value());
      } else {
        t.body_error = outcome.error();
      }
      reader.swap(t.reader);
      if (reader) read_answer.emplace(t.body_error ? Result<std::string>(Fail(*t.body_error)) : std::move(t.body));
    }
  }
  if (sender || reader) table.forget(t.rid);
  if (sender) sender->reject(send_answer);
  if (reader) {
    if (read_answer->ok()) {
      reader->resolve(read_answer->value());
    } else {
      reader->reject(read_answer->error());
    }
  }
}

asio::awaitable<void> run_fetch(std::shared_ptr<Transfers> table, std::shared_ptr<Transfer> transfer,
                                std::shared_ptr<const net::Settings> settings) {
  // Named, not temporary: GCC 12 destroys some temporaries of a co_await expression twice.
  auto job = [transfer, settings]() -> Result<std::string> {
    if (transfer->cancelled) return Fail(std::string(kCancelled));
    return run_request(*transfer, *settings);
  };
  auto outcome = co_await run_blocking(std::move(job));
  finish(*table, *transfer, std::move(outcome));
}

Result<std::uint64_t> rid_arg(const Invocation& call) {
  auto found = call.json_arg("rid");
  if (!found) return Fail(found.error());
  const nlohmann::json* rid = found.value();
  if (!rid->is_number_integer() || (!rid->is_number_unsigned() && rid->get<std::int64_t>() < 0)) {
    return Fail(argument_error(call.command(), "rid", "expected an unsigned integer"));
  }
  return rid->get<std::uint64_t>();
}

std::string no_request(std::uint64_t rid) { return "no request with id " + std::to_string(rid); }

class HttpPlugin final : public Plugin {
 public:
  explicit HttpPlugin(net::Settings settings) : settings_(std::make_shared<const net::Settings>(std::move(settings))) {}
  std::string_view name() const override { return "http"; }
  std::string_view command_group() const override { return "http"; }

  bool handle(std::string_view command, Invocation& call, const PermissionAuthority::Decision& scope) override {
    if (command == "fetch") {
      fetch(call, scope);
      return true;
    }
    if (command != "fetch_send" && command != "fetch_read_body" && command != "fetch_cancel") return false;
    auto rid = rid_arg(call);
    if (!rid) return call.reject(rid.error()), true;
    auto transfer = table_->find(rid.value());
    if (command == "fetch_cancel") {
      if (transfer) cancel(*transfer);
      call.resolve(nullptr);  // a request that is already gone needs no cancelling
    } else if (!transfer) {
      call.reject(no_request(rid.value()));
    } else if (command == "fetch_send") {
      send(*transfer, call);
    } else {
      read_body(*transfer, call);
    }
    return true;
  }

 private:
  void fetch(Invocation& call, const PermissionAuthority::Decision& scope) {
    auto spec = read_client_config(call);
    if (!spec) return call.reject(spec.error());
    if (!PermissionAuthority::url_in_scope(scope, spec->url)) {
      return call.reject("the address " + spec->url + " is outside the HTTP scope of the permission grant");
    }
    auto transfer = table_->add(std::move(spec.value()));
    call.resolve(transfer->rid);
    asio::co_spawn(shared_runtime().workers(), run_fetch(table_, transfer, settings_), asio::detached);
  }

  void send(Transfer& t, Invocation& call) {
    std::unique_lock lock(t.mutex);
    if (t.send_asked) {
      lock.unlock();
      return call.reject("the request " + std::to_string(t.rid) + " has already been sent");
    }
    t.send_asked = true;
    if (t.head) {
      nlohmann::json head = *t.head;
      lock.unlock();
      return call.resolve(head);
    }
    if (t.send_error) {
      std::string error = *t.send_error;
      lock.unlock();
      table_->forget(t.rid);
      return call.reject(std::move(error));
    }
    t.sender.emplace(std::move(call));
  }

  void read_body(Transfer& t, Invocation& call) {
    std::unique_lock lock(t.mutex);
    if (t.read_asked) {
      lock.unlock();
      return call.reject("the body of request " + std::to_string(t.rid) + " has already been read");
    }
    t.read_asked = true;
    if (t.finished || t.send_error) {
      Result<std::string> answer = t.body_error   ? Result<std::string>(Fail(*t.body_error))
                                   : t.send_error ? Result<std::string>(Fail(*t.send_error))
                                                  : Result<std::string>(std::move(t.body));
      lock.unlock();
      table_->forget(t.rid);
      if (answer) return call.resolve(answer.value());
      return call.reject(answer.error());
    }
    t.reader.emplace(std::move(call));
  }

  void cancel(Transfer& t) {
    t.cancelled = true;
    std::optional<Invocation> sender, reader;
    {
      std::lock_guard lock(t.mutex);
      sender.swap(t.sender);
      reader.swap(t.reader);
    }
    table_->forget(t.rid);
    if (sender) sender->reject(kCancelled);
    if (reader) reader->reject(kCancelled);
  }

  std::shared_ptr<const net::Settings> settings_;
  std::shared_ptr<Transfers> table_ = std::make_shared<Transfers>();
};

}  // namespace

net::Settings http_plugin_network(std::string ca_file) {
  return net::Settings{
      .protocols = net::Protocols::http_and_https(), .ca_file = std::move(ca_file), .max_body = kMaxPageBody};
}

std::unique_ptr<Plugin> http_plugin(net::Settings network) { return std::make_unique<HttpPlugin>(std::move(network)); }

}  // namespace launcher::framework
