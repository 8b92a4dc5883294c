#include "launcher/update/net/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <utility>

#include "launcher/update/net/curl_transfer.hpp"

namespace launcher::update {

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct HttpClient::Shared {
  struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
  };
  std::unique_ptr<CURLSH, ShareDeleter> share;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // curl calls these; nothing may unwind through it. A lock that cannot be taken ends the process here.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) noexcept {
    static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) noexcept {
    static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data)].unlock();
  }

  Shared() {
    ensure_curl_initialised();
    share.reset(curl_share_init());
    if (!share) return;  // transfers then run without sharing
    curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share.get(), CURLSHOPT_USERDATA, this);
    // Only the DNS cache. libcurl does not support sharing connections between concurrent threads, and the
    // libcurl of Debian 12 (7.88) hands one OpenSSL session object to several handshakes at once when TLS
    // sessions are shared, which OpenSSL changes while it connects: the thread sanitizer shows the
    // session's certificate stack freed in one download while another copies it.
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
};

HttpClient::HttpClient(HttpSettings settings) : settings_(std::move(settings)), shared_(std::make_unique<Shared>()) {}

HttpClient::~HttpClient() = default;

Result<void, TransferError> HttpClient::get(const std::string& url,
                                            const std::function<Status(const ResponseHead&)>& on_head,
                                            const std::function<Status(std::string_view)>& on_chunk) {
  TransferRequest request;
  request.url = url;
  request.share = shared_->share.get();
  return run_transfer(settings_, request, on_head, on_chunk);
}

Result<std::string> HttpClient::get_bytes(const std::string& url) {
  std::string body;
  auto done = get(
      url, [](const ResponseHead&) { return Status(); },
      [&body](std::string_view chunk) {
        body.append(chunk);
        return Status();
      });
  if (!done) return Fail(std::move(done.error().text));
  return body;
}

}  // namespace launcher::update
