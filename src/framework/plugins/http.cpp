#include "framework/plugins/http.hpp"

#include <curl/curl.h>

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

namespace launcher::framework {

namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using Header = std::pair<std::string, std::string>;

struct RequestSpec {
  std::string method;
  std::string url;
  std::unique_ptr<CURLU, UrlDeleter> parsed_url;
  std::vector<Header> headers;
  std::optional<std::string> body;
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
  RequestSpec spec;

  auto method = c.find("method");
  if (method == c.end() || !method->is_string()) return bad("clientConfig.method", "expected a string");
  spec.method = method->get<std::string>();
  if (!is_token(spec.method)) return bad("clientConfig.method", "not an HTTP method: " + spec.method);

  auto url = c.find("url");
  if (url == c.end() || !url->is_string()) return bad("clientConfig.url", "expected a string");
  spec.url = url->get<std::string>();
  spec.parsed_url.reset(curl_url());
  if (!spec.parsed_url) return Fail(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
  if (const CURLUcode code = curl_url_set(spec.parsed_url.get(), CURLUPART_URL, spec.url.c_str(), 0);
      code != CURLUE_OK) {
    return bad("clientConfig.url", "not a valid address: " + std::string(curl_url_strerror(code)));
  }

  if (auto headers = c.find("headers"); headers != c.end() && !headers->is_null()) {
    if (!headers->is_array()) return bad("clientConfig.headers", "expected an array of [name, value] pairs");
    for (const auto& pair : *headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return bad("clientConfig.headers", "expected an array of [name, value] pairs");
      }
      std::string name = pair[0].get<std::string>(), value = pair[1].get<std::string>();
      if (!is_token(name)) return bad("clientConfig.headers", "not a header name: " + name);
      if (!is_field_value(value)) return bad("clientConfig.headers", "the value of " + name + " holds a line break");
      spec.headers.emplace_back(std::move(name), std::move(value));
    }
  }

  if (auto data = c.find("data"); data != c.end() && !data->is_null()) {
    if (!data->is_string()) return bad("clientConfig.data", "expected a string or null");
    spec.body = data->get<std::string>();
  }
  return spec;
}

// One request of the page, shared by the table of open requests and the job that carries it out.
struct Transfer {
  Transfer(std::uint64_t id, RequestSpec s) : rid(id), spec(std::move(s)) {}
  const std::uint64_t rid;
  const RequestSpec spec;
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

std::string too_long(const Transfer& t, std::size_t max_body) {
  return "the response body from " + t.spec.url + " exceeds the limit of " + std::to_string(max_body) + " bytes";
}

// The curl side of one transfer. Its callbacks run inside curl_easy_perform and let no exception out.
class CurlRun {
 public:
  CurlRun(Transfer& t, const HttpPluginSettings& settings) : t_(t), settings_(settings) {}

  Status perform() {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return Fail(send_failure(curl_easy_strerror(CURLE_FAILED_INIT)));
    easy_ = easy.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [name, value] : t_.spec.headers) {
      // "Name;" is curl's way to send a header with an empty value.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
      if (!grown) return Fail(send_failure(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
      (void)headers.release();
      headers.reset(grown);
    }

    CURL* h = easy_;
    curl_easy_setopt(h, CURLOPT_CURLU, t_.spec.parsed_url.get());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings_.ca_file.empty()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, settings_.ca_file.c_str());
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, settings_.connect_timeout_s);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, settings_.stall_timeout_s);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set_method(h);
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CurlRun::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlRun::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CurlRun::on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);

    const CURLcode code = curl_easy_perform(h);
    if (t_.cancelled) return Fail(std::string(kCancelled));
    if (stop_reason_) return Fail(std::move(*stop_reason_));
    if (code != CURLE_OK) {
      const std::string text = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
      return Fail(head_delivered_ ? "the response body from " + t_.spec.url + " broke off: " + text
                                  : send_failure(text));
    }
    // An answer without a body may end before its head was handed over.
    if (!head_delivered_) deliver_head();
    if (stop_reason_) return Fail(std::move(*stop_reason_));
    return {};
  }

  std::string take_body() { return std::move(body_); }

 private:
  std::string send_failure(const std::string& text) const {
    return "could not send the request to " + t_.spec.url + ": " + text;
  }

  void set_method(CURL* h) {
    const std::string& method = t_.spec.method;
    const auto& body = t_.spec.body;
    if (method == "HEAD" && !body) {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
      return;
    }
    if (method == "POST" || body) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body ? body->data() : "");
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
    }
    if (method != "GET" && method != "POST") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET" && body) {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
    }
  }

  // Hands the head of the final response to a waiting fetch_send (or keeps it for the one to come).
  void deliver_head() {
    head_delivered_ = true;
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    const char* effective = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective);
    nlohmann::json pairs = nlohmann::json::array();
    for (auto& [name, value] : headers_) pairs.push_back(nlohmann::json::array({std::move(name), std::move(value)}));
    nlohmann::json head = {{"status", status},
                           {"statusText", reason_},
                           {"url", effective ? std::string(effective) : t_.spec.url},
                           {"headers", std::move(pairs)},
                           {"rid", t_.rid}};
    std::optional<Invocation> sender;
    {
      std::lock_guard lock(t_.mutex);
      t_.head = head;
      sender.swap(t_.sender);
    }
    if (sender) sender->resolve(head);
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0 &&
        static_cast<std::uint64_t>(length) > settings_.max_body) {
      stop_reason_ = too_long(t_, settings_.max_body);
    }
  }

  void header_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (head_delivered_) return;  // trailers
    if (line.starts_with("HTTP/")) {
      // A new response (after an interim one): its status line, then its own headers.
      headers_.clear();
      reason_.clear();
      const auto code_start = line.find(' ');
      if (code_start != std::string_view::npos) {
        const auto reason_start = line.find(' ', code_start + 1);
        if (reason_start != std::string_view::npos) {
          std::string_view reason = line.substr(reason_start + 1);
          while (!reason.empty() && (reason.back() == ' ' || reason.back() == '\t')) reason.remove_suffix(1);
          reason_ = std::string(reason);
        }
      }
      return;
    }
    if (line.empty()) {
      long status = 0;
      curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 100 && status < 200) return;  // an interim answer; the final head follows
      deliver_head();
      return;
    }
    auto trim = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
      return s;
    };
    if ((line.front() == ' ' || line.front() == '\t') && !headers_.empty()) {
      headers_.back().second += " ";
      headers_.back().second += trim(line);  // an obsolete folded continuation line
      return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    headers_.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<CurlRun*>(self_ptr);
    const std::size_t n = size * count;
    try {
      self->header_line(std::string_view(data, n));
      return self->stop_reason_ ? 0 : n;
    } catch (...) {
      self->stop_reason_ = "the response could not be read";
      return 0;
    }
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<CurlRun*>(self_ptr);
    const std::size_t n = size * count;
    try {
      if (!self->head_delivered_) self->deliver_head();
      if (self->stop_reason_) return 0;
      if (n > self->settings_.max_body - self->body_.size()) {
        self->stop_reason_ = too_long(self->t_, self->settings_.max_body);
        return 0;
      }
      self->body_.append(data, n);
      return n;
    } catch (...) {
      self->stop_reason_ = "the response body could not be kept";
      return 0;
    }
  }

  static int on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<CurlRun*>(self_ptr)->t_.cancelled.load() ? 1 : 0;
  }

  Transfer& t_;
  const HttpPluginSettings& settings_;
  CURL* easy_ = nullptr;
  std::vector<Header> headers_;
  std::string reason_;
  std::string body_;
  bool head_delivered_ = false;
  std::optional<std::string> stop_reason_;  // why a callback stopped the transfer
};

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
                                HttpPluginSettings settings) {
  // Named, not temporary: GCC 12 destroys some temporaries of a co_await expression twice.
  auto job = [transfer, settings]() -> Result<std::string> {
    if (transfer->cancelled) return Fail(std::string(kCancelled));
    CurlRun run(*transfer, settings);
    if (Status done = run.perform(); !done) return Fail(std::move(done.error()));
    return run.take_body();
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
  explicit HttpPlugin(HttpPluginSettings settings) : settings_(std::move(settings)) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }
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

  HttpPluginSettings settings_;
  std::shared_ptr<Transfers> table_ = std::make_shared<Transfers>();
};

}  // namespace

std::unique_ptr<Plugin> http_plugin(HttpPluginSettings settings) {
  return std::make_unique<HttpPlugin>(std::move(settings));
}

std::unique_ptr<Plugin> http_plugin() { return http_plugin(HttpPluginSettings{}); }

}  // namespace launcher::framework
