/*
 * Runs one HTTP transfer on a fresh libcurl easy handle, handing the response head and then the
 * body chunks to the caller's callbacks. run_transfer parses the URL, sets timeouts, the CA file,
 * an optional share and POST body, and points curl's header and write callbacks at a stack
 * Transfer. Transfer passes the head to on_head at most once and before any chunk. It keeps a
 * callback's failure or exception as text and stops curl. That kept text wins over curl's own
 * result code.
 */
#include "launcher/update/net/curl_transfer.hpp"

#include <exception>
#include <memory>
#include <utility>

namespace launcher::update {

namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct Transfer {
  CURL* easy = nullptr;
  // These point at run_transfer's reference parameters, which stay alive across curl_easy_perform.
  const std::function<Status(const ResponseHead&)>* on_head = nullptr;
  const std::function<Status(std::string_view)>* on_chunk = nullptr;
  bool head_delivered = false;
  std::optional<std::string> callback_error;

  // Runs one of the caller's callbacks. What it fails with, or what it throws, is kept as the transfer's
  // error, and false tells curl to stop: an exception must never unwind through curl's frames.
  template <class F>
  bool guarded(F&& callback) noexcept {
    try {
      Status status = callback();
      if (status) return true;
      callback_error = std::move(status.error());
    } catch (const std::exception& e) {
      callback_error = e.what();
    } catch (...) {
      callback_error = "unknown exception";
    }
    return false;
  }

  // Hands the head of the final (non-informational) response to on_head once.
  bool deliver_head() noexcept {
    // The flag is set before on_head runs, so on_head is called at most once even when it fails.
    if (head_delivered) return true;
    head_delivered = true;
    return guarded([this] {
      ResponseHead head;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
      curl_off_t length = -1;
      // A length curl does not know is reported as -1, which leaves content_length empty.
      if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        head.content_length = static_cast<std::uint64_t>(length);
      const char* type = nullptr;
      if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) head.content_type = type;
      return (*on_head)(head);
    });
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) noexcept {
    auto* self = static_cast<Transfer*>(self_ptr);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    // Only the blank line that ends a header block matters; every other header line is accepted by
    // returning its full length.
    if (line != "\r\n" && line != "\n") return n;
    long status = 0;
    curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return n;  // an interim answer; the final head follows
    return self->deliver_head() ? n : 0;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) noexcept {
    auto* self = static_cast<Transfer*>(self_ptr);
    const std::size_t n = size * count;
    if (!self->deliver_head()) return 0;
    // Zero bytes are acknowledged (0 equals n) without calling on_chunk.
    if (n == 0) return 0;
    return self->guarded([self, data, n] { return (*self->on_chunk)(std::string_view(data, n)); }) ? n : 0;
  }
};

Fail<TransferError> failed(bool from_callback, std::string text) {
  return Fail<TransferError>{TransferError{from_callback, std::move(text)}};
}

std::string describe(CURLcode code, const char* buffer) {
  if (buffer[0] != '\0') return buffer;
  return curl_easy_strerror(code);
}

// Parses the address by curl's URL rules; spaces are accepted and sent percent-encoded.
Result<std::unique_ptr<CURLU, UrlDeleter>, std::string> parse_url(const std::string& text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return Fail(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
  const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_ALLOW_SPACE | CURLU_URLENCODE);
  if (code != CURLUE_OK) return Fail(std::string(curl_url_strerror(code)));
  return url;
}

}  // namespace

Result<void, TransferError> run_transfer(const HttpSettings& settings, const TransferRequest& request,
                                         const std::function<Status(const ResponseHead&)>& on_head,
                                         const std::function<Status(std::string_view)>& on_chunk) {
  ensure_curl_initialised();
  auto url = parse_url(request.url);
  if (!url) return failed(false, std::move(url.error()));
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return failed(false, curl_easy_strerror(CURLE_FAILED_INIT));

  Transfer transfer;
  transfer.easy = easy.get();
  transfer.on_head = &on_head;
  transfer.on_chunk = &on_chunk;
  // curl writes into this buffer through CURLOPT_ERRORBUFFER, so it must outlive
  // curl_easy_perform. It starts zeroed, so describe sees an empty text when curl wrote nothing.
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, SlistDeleter> headers;

  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_CURLU, url.value().get());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, settings.connect_timeout_s);
  // Less than 1 byte per second for stall_timeout_s seconds aborts the transfer. No overall time
  // limit is set, so a slow but moving download may run as long as it needs.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, settings.stall_timeout_s);
  // Clearing CAPATH makes verification use the given file alone rather than also a default
  // directory.
  if (!settings.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, settings.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  if (request.share) curl_easy_setopt(h, CURLOPT_SHARE, request.share);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  if (request.post_body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // POSTFIELDS does not copy the body, so request.post_body must stay alive until
    // curl_easy_perform returns.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.post_body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.post_body->size()));
    const std::string content_type = "Content-Type: " + request.content_type;
    // headers is declared outside this block so the list lives until perform ends.
    // curl_slist_append copies the text, so the local string may go out of scope first.
    headers.reset(curl_slist_append(nullptr, content_type.c_str()));
    if (!headers) return failed(false, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  }

  const CURLcode code = curl_easy_perform(h);
  // Checked before curl's code because a stopped callback only makes curl report a generic
  // failure; the kept text says what failed.
  if (transfer.callback_error) return failed(true, std::move(*transfer.callback_error));
  if (code != CURLE_OK) return failed(false, describe(code, error_buffer));
  // A body-less answer reaches no write callback; its head may not have been handed over yet.
  if (!transfer.deliver_head()) return failed(true, std::move(*transfer.callback_error));
  return {};
}

}  // namespace launcher::update
