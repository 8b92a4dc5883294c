/*
 * Fetches one HTTPS address with libcurl's easy interface and streams a 2xx body into the caller's
 * sink. https_get sets up a new handle and runs it to the end on the calling thread. Body carries
 * the sink, the cap and the count into the write callback, which records why it stopped so that
 * https_get can report that reason rather than curl's generic write error.
 */
#include "framework/plugins/updater/transfer.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

namespace launcher::framework::updater {

namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

std::string too_large(std::uint64_t max_bytes) {
  return "the answer is larger than " + std::to_string(max_bytes) + " bytes";
}

struct Body {
  CURL* easy = nullptr;
  const std::function<Status(std::string_view)>* sink = nullptr;
  std::uint64_t max_bytes = 0;
  std::uint64_t received = 0;
  std::optional<std::string> error;  // why the body was refused
  bool not_success = false;          // the answer is no 2xx: its body is not read

  // libcurl's write callback: never lets an exception out; any return other than n stops the transfer.
  static std::size_t on_data(char* data, std::size_t size, std::size_t count, void* self_ptr) noexcept {
    auto* self = static_cast<Body*>(self_ptr);
    const std::size_t n = size * count;
    try {
      long status = 0;
      curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &status);
      // The status is already known when the first chunk of the body arrives. Returning 0 aborts
      // the transfer, so the body of a 404 never reaches the sink.
      if (status < 200 || status > 299) {
        self->not_success = true;
        return 0;
      }
      // Compared as a subtraction, which cannot wrap because received never passes max_bytes: with
      // a cap of 100 and 90 bytes received, a 20-byte chunk is refused.
      if (n > self->max_bytes - self->received) {
        self->error = too_large(self->max_bytes);
        return 0;
      }
      self->received += n;
      Status written = (*self->sink)(std::string_view(data, n));
      if (!written) {
        self->error = std::move(written.error());
        return 0;
      }
      return n;
    } catch (const std::exception& e) {
      self->error = std::string("the answer could not be taken: ") + e.what();
    } catch (...) {
      self->error = "the answer could not be taken";
    }
    return 0;
  }
};

}  // namespace

Result<TransferResult> https_get(const std::string& url, const TransferOptions& options, std::uint64_t max_bytes,
                                 const std::function<Status(std::string_view)>& sink) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return Fail(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));

  Body body;
  body.easy = easy.get();
  body.sink = &sink;
  body.max_bytes = max_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {};

  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // A 3xx answer comes back as its status, and on_data refuses its body like any other answer that
  // is not 2xx.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  // With a limit of 1 byte per second, a transfer that averages less than that over
  // stall_timeout_s seconds is aborted.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_s);
  // libcurl refuses an answer whose declared length is over the cap before any body arrives;
  // on_data still caps a body sent without a declared length.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Body::on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);

  const CURLcode code = curl_easy_perform(h);
  TransferResult result;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  // Checked before code: when on_data refuses a chunk, perform reports only a write error, and the
  // reason recorded in body is the one worth returning.
  if (body.error) return Fail(std::move(*body.error));
  if (body.not_success) return result;
  if (code == CURLE_FILESIZE_EXCEEDED) {
    // A declared length over the cap is refused before the body, whatever the status.
    if (result.status < 200 || result.status > 299) return result;
    return Fail(too_large(max_bytes));
  }
  if (code != CURLE_OK) return Fail(std::string(error_buffer[0] ? error_buffer : curl_easy_strerror(code)));
  return result;
}

}  // namespace launcher::framework::updater
