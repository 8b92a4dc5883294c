// The only place in the program that sets up a libcurl transfer.
#include "net/transfer.hpp"

#include <curl/curl.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "net/share.hpp"

namespace launcher::net {

struct Handle::Easy {
  CURL* curl = nullptr;
  char error[CURL_ERROR_SIZE] = {};  // libcurl's text of the last failure; lives as long as the handle
  Easy() = default;
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
  ~Easy() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

Handle::Handle() = default;
Handle::~Handle() = default;
Handle::Handle(Handle&&) noexcept = default;
Handle& Handle::operator=(Handle&&) noexcept = default;

namespace {

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string too_large_text(std::uint64_t max_body) {
  return "the body exceeds the limit of " + std::to_string(max_body) + " bytes";
}

// One running transfer, which libcurl's callbacks reach through their user pointer. The callbacks let
// nothing unwind into libcurl: every step that may fail or throw runs through guarded().
struct Run {
  Run(CURL* e, const Settings& s, const Request& r, Sink& k) : easy(e), settings(s), request(r), sink(k) {}
  CURL* easy;
  const Settings& settings;
  const Request& request;
  Sink& sink;
  Head head;
  bool head_delivered = false;
  std::uint64_t received = 0;
  std::optional<Error::Kind> stop;  // why a callback stopped the transfer
  std::string stop_text;

  // Runs one step. What it refuses with, or throws, becomes the transfer's error, and false tells libcurl to
  // stop.
  template <class F>
  bool guarded(F&& step) noexcept {
    try {
      Status status = step();
      if (status) return true;
      stop = Error::Kind::refused;
      stop_text = std::move(status.error());
    } catch (const std::exception& e) {
      stop = Error::Kind::thrown;
      stop_text = e.what();
    } catch (...) {
      stop = Error::Kind::thrown;
      stop_text = "unknown exception";
    }
    return false;
  }

  bool body_fits(std::uint64_t more) const { return !settings.max_body || more <= *settings.max_body - received; }

  // The final head is complete: the sink gets it, then its announced length is held against the cap.
  bool deliver_head() noexcept {
    head_delivered = true;
    const bool taken = guarded([this] {
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
      curl_off_t length = -1;
      if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        head.content_length = static_cast<std::uint64_t>(length);
      const char* type = nullptr;
      if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) head.content_type = type;
      const char* effective = nullptr;
      if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) head.url = effective;
      return sink.init(head);
    });
    if (!taken) return false;
    if (head.content_length && !body_fits(*head.content_length)) {
      stop = Error::Kind::too_large;
      return false;
    }
    return true;
  }

  // One line of the head: the status line of an answer (an interim one is followed by the final one, whose
  // lines replace its own), a header, a folded continuation, or the blank line that ends the head.
  bool header_line(std::string_view line) noexcept {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (head_delivered) return true;  // trailers
    if (line.empty()) {
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 100 && status < 200) return true;  // an interim answer; the final head follows
      return deliver_head();
    }
    return guarded([this, line] {
      if (line.starts_with("HTTP/")) {
        head.headers.clear();
        head.reason.clear();
        const auto code_start = line.find(' ');
        const auto reason_start = code_start == std::string_view::npos ? code_start : line.find(' ', code_start + 1);
        if (reason_start != std::string_view::npos) head.reason = std::string(trim(line.substr(reason_start + 1)));
      } else if ((line.front() == ' ' || line.front() == '\t') && !head.headers.empty()) {
        head.headers.back().second += " ";
        head.headers.back().second += trim(line);  // an obsolete folded continuation line
      } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        head.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
      }
      return Status();
    });
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) noexcept {
    const std::size_t n = size * count;
    return static_cast<Run*>(self)->header_line(std::string_view(data, n)) ? n : 0;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) noexcept {
    auto* self = static_cast<Run*>(self_ptr);
    const std::size_t n = size * count;
    if (!self->head_delivered && !self->deliver_head()) return 0;
    if (n == 0) return 0;
    if (!self->body_fits(n)) {
      self->stop = Error::Kind::too_large;
      return 0;
    }
    self->received += n;
    return self->guarded([self, data, n] { return self->sink.write(std::string_view(data, n)); }) ? n : 0;
  }

  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    return static_cast<Run*>(self)->request.cancel->load() ? 1 : 0;
  }
};

Error transfer_error(CURLcode code, const char* buffer) {
  return Error{Error::Kind::transfer, buffer[0] != '\0' ? std::string(buffer) : std::string(curl_easy_strerror(code))};
}

void set_method(CURL* h, const Request& request) {
  const std::string& method = request.method;
  const auto& body = request.body;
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

// Sets every option of one transfer on a handle that is at libcurl's defaults.
CURLcode set_options(CURL* h, char* error_buffer, const Settings& settings, const Request& request, curl_slist* headers,
                     Run& run) {
  // The protocols are the one setting that must hold: a list libcurl does not take fails the transfer.
  if (CURLcode code = curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, settings.protocols.list().c_str()); code != CURLE_OK)
    return code;
  if (CURLcode code = curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, settings.protocols.list().c_str());
      code != CURLE_OK)
    return code;
  curl_easy_setopt(h, CURLOPT_CURLU, request.url.get());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, settings.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, settings.connect_timeout_s);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, settings.stall_timeout_s);
  if (settings.time_limit_s > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT, settings.time_limit_s);
  if (CURLSH* share = shared_dns()) curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set_method(h, request);
  if (headers != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Run::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &run);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Run::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &run);
  if (request.cancel != nullptr) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Run::on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &run);
  }
  return CURLE_OK;
}

// The request's headers as libcurl sends them; "Name;" is its way to send a header with an empty value.
Result<std::unique_ptr<curl_slist, SlistDeleter>> header_list(const Request& request) {
  std::unique_ptr<curl_slist, SlistDeleter> list;
  for (const auto& [name, value] : request.headers) {
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return Fail(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
    (void)list.release();
    list.reset(grown);
  }
  return list;
}

}  // namespace

Result<Head, Error> perform(Handle& handle, const Settings& settings, const Request& request, Sink& sink) {
  ensure_curl_initialised();
  const auto failed = [&sink](Error error) -> Result<Head, Error> {
    sink.abort();
    return Fail<Error>(std::move(error));
  };
  if (!handle.easy_) {
    auto easy = std::make_unique<Handle::Easy>();
    easy->curl = curl_easy_init();
    if (easy->curl == nullptr) return failed(Error{Error::Kind::transfer, curl_easy_strerror(CURLE_FAILED_INIT)});
    handle.easy_ = std::move(easy);
  }
  Handle::Easy& easy = *handle.easy_;
  auto headers = header_list(request);
  if (!headers) return failed(Error{Error::Kind::transfer, std::move(headers.error())});

  Run run(easy.curl, settings, request, sink);
  easy.error[0] = '\0';
  // Whatever the handle's last transfer set goes back to libcurl's defaults; its connections stay.
  curl_easy_reset(easy.curl);
  CURLcode code = set_options(easy.curl, easy.error, settings, request, headers.value().get(), run);
  if (code == CURLE_OK) code = curl_easy_perform(easy.curl);
  // A body-less answer may end before its head was handed over.
  if (code == CURLE_OK && !run.stop && !run.head_delivered) (void)run.deliver_head();
  // Nothing of this request (its address, headers, body, callbacks) stays set on the idle handle.
  curl_easy_reset(easy.curl);

  if (request.cancel != nullptr && request.cancel->load()) return failed(Error{Error::Kind::cancelled, "cancelled"});
  if (run.stop == Error::Kind::too_large)
    return failed(Error{Error::Kind::too_large, too_large_text(*settings.max_body)});
  if (run.stop) return failed(Error{*run.stop, std::move(run.stop_text)});
  if (code != CURLE_OK) return failed(transfer_error(code, easy.error));
  if (!run.guarded([&sink] { return sink.end(); })) return failed(Error{*run.stop, std::move(run.stop_text)});
  return std::move(run.head);
}

Result<Head, Error> perform(const Settings& settings, const Request& request, Sink& sink) {
  Handle handle;
  return perform(handle, settings, request, sink);
}

}  // namespace launcher::net
