#include "framework/plugins/http.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/runtime.hpp"
#include "framework/plugins/http_request.hpp"
#include "framework/plugins/plugins.hpp"
#include "net/transfer.hpp"

namespace launcher::framework {

namespace {

// One request of the page, shared by the table of open requests and the job that carries it out.
struct Transfer {
  Transfer(std::uint64_t id, PageRequest s) : rid(id), spec(std::move(s)) { spec.request.cancel = &cancelled; }
  const std::uint64_t rid;
  PageRequest spec;  // read by the job alone
  std::atomic<bool> cancelled{false};

  std::mutex mutex;                       // everything below
  std::optional<nlohmann::json> head;     // the answer of fetch_send, once the response head is in
  std::optional<std::string> send_error;  // the request could not be sent (no head will come)
  bool finished = false;                  // the body has ended (body) or broken off (body_error)
  std::string body;
  std::optional<std::string> body_error;
  std::optional<Invocation> sender, reader;  // fetch_send and fetch_read_body waiting for the above
  bool send_asked = false, read_asked = false;
  std::optional<asio::steady_timer> unread;  // runs from the end of the transfer until the page reads it
};

// The open requests: those in flight, and those that ended with an answer the page has yet to read.
struct Transfers {
  std::mutex mutex;
  std::condition_variable idle;  // in_flight has come down to 0
  std::map<std::uint64_t, std::shared_ptr<Transfer>> by_rid;
  std::uint64_t next_rid = 1;
  std::size_t in_flight = 0;
  bool closed = false;  // the plugin is going: nothing more is kept

  // Nothing when `cap` requests are in flight already.
  std::shared_ptr<Transfer> add(PageRequest spec, std::size_t cap) {
    std::lock_guard lock(mutex);
    if (in_flight >= cap) return nullptr;
    const std::uint64_t rid = next_rid++;
    auto transfer = std::make_shared<Transfer>(rid, std::move(spec));
    by_rid.emplace(rid, transfer);
    ++in_flight;
    return transfer;
  }
  std::shared_ptr<Transfer> find(std::uint64_t rid) {
    std::lock_guard lock(mutex);
    auto it = by_rid.find(rid);
    return it == by_rid.end() ? nullptr : it->second;
  }
  bool keeps(std::uint64_t rid) {
    std::lock_guard lock(mutex);
    return !closed && by_rid.contains(rid);
  }
  void forget(std::uint64_t rid) {
    std::lock_guard lock(mutex);
    by_rid.erase(rid);
  }
  // The job of a request has ended (its answers given).
  void ended() {
    std::lock_guard lock(mutex);
    if (--in_flight == 0) idle.notify_all();
  }
  // Empties the table for good; the requests it held.
  std::vector<std::shared_ptr<Transfer>> close() {
    std::lock_guard lock(mutex);
    closed = true;
    std::vector<std::shared_ptr<Transfer>> open;
    for (auto& [rid, transfer] : by_rid) open.push_back(std::move(transfer));
    by_rid.clear();
    return open;
  }
  void wait_idle() {
    std::unique_lock lock(mutex);
    idle.wait(lock, [this] { return in_flight == 0; });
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

// Drops the answer of a request that the page has not read `keep` after its transfer ended; a later
// fetch_send or fetch_read_body finds no such request. Called with the request's lock held.
void forget_unread_after(const std::shared_ptr<Transfers>& table, Transfer& t, std::chrono::milliseconds keep) {
  t.unread.emplace(shared_runtime().workers(), keep);
  t.unread->async_wait([table = std::weak_ptr<Transfers>(table), rid = t.rid](const asio::error_code& error) {
    if (error) return;  // read, cancelled, or the plugin is going
    if (auto open = table.lock()) open->forget(rid);
  });
}

// Ends a transfer: the head that never came fails fetch_send; the body, whole or broken off, answers
// fetch_read_body. A request leaves the table with its last answer, or when nobody asks for it in time.
void finish(const std::shared_ptr<Transfers>& table, Transfer& t, Result<std::string> outcome,
            std::chrono::milliseconds keep_unread) {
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
    if (!sender && !reader && table->keeps(t.rid)) forget_unread_after(table, t, keep_unread);
  }
  if (sender || reader) table->forget(t.rid);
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
                                std::shared_ptr<const net::Settings> settings, asio::thread_pool& pool,
                                std::chrono::milliseconds keep_unread) {
  struct Ended {
    Transfers& table;
    ~Ended() { table.ended(); }
  } ended{*table};
  // Named, not temporary: GCC 12 destroys some temporaries of a co_await expression twice.
  auto job = [transfer, settings]() -> Result<std::string> {
    if (transfer->cancelled) return Fail(std::string(kCancelled));
    return run_request(*transfer, *settings);
  };
  auto outcome = co_await run_blocking(pool, std::move(job));
  finish(table, *transfer, std::move(outcome), keep_unread);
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
  HttpPlugin(net::Settings settings, HttpPluginOptions options)
      : settings_(std::make_shared<const net::Settings>(std::move(settings))), options_(options) {}
  // Stops what is in flight and waits for its jobs: the pool and the table go with the plugin.
  ~HttpPlugin() override {
    for (const auto& transfer : table_->close()) {
      cancel(*transfer);
      std::lock_guard lock(transfer->mutex);
      if (transfer->unread) transfer->unread->cancel();
    }
    table_->wait_idle();
  }
  HttpPlugin(const HttpPlugin&) = delete;
  HttpPlugin& operator=(const HttpPlugin&) = delete;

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
    auto spec = read_page_request(call, scope);
    if (!spec) return call.reject(spec.error());
    auto transfer = table_->add(std::move(spec.value()), kMaxPageRequests);
    if (!transfer) {
      return call.reject("too many requests in flight: the page may have " + std::to_string(kMaxPageRequests) +
                         " at once");
    }
    call.resolve(transfer->rid);
    asio::co_spawn(shared_runtime().workers(), run_fetch(table_, transfer, settings_, pool_, options_.keep_unread),
                   asio::detached);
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
  const HttpPluginOptions options_;
  std::shared_ptr<Transfers> table_ = std::make_shared<Transfers>();
  // The transfers' own blocking pool, one thread for each request the page may have in flight, so that
  // requests that hang keep no job of the store, the self-updater or the game from running.
  asio::thread_pool pool_{kMaxPageRequests};
};

}  // namespace

net::Settings http_plugin_network(std::string ca_file) {
  return net::Settings{.protocols = net::Protocols::http_and_https(),
                       .ca_file = std::move(ca_file),
                       .time_limit_s = kPageRequestTimeLimitS,
                       .max_body = kMaxPageBody};
}

std::unique_ptr<Plugin> http_plugin(net::Settings network, HttpPluginOptions options) {
  return std::make_unique<HttpPlugin>(std::move(network), options);
}

}  // namespace launcher::framework
