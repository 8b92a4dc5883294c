#include "net/share.hpp"

#include <array>
#include <cstddef>
#include <mutex>

namespace launcher::net {

namespace {

struct Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // libcurl calls these; nothing may unwind through it. A lock that cannot be taken ends the process here.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) noexcept {
    static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) noexcept {
    static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data)].unlock();
  }

  Shared() {
    share = curl_share_init();
    if (share == nullptr) return;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    // Only the DNS cache. libcurl does not support sharing connections between concurrent threads, and the
    // libcurl of Debian 12 (7.88) hands one OpenSSL session object to several handshakes at once when TLS
    // sessions are shared, which OpenSSL changes while it connects: the thread sanitizer shows the
    // session's certificate stack freed in one download while another copies it. Connections are reused
    // within one Handle instead.
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
};

}  // namespace

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// Done while the program starts, before any thread exists. OpenSSL (which libcurl initialises) frees each
// thread's own state when that thread ends, until its exit handler has run; initialised here, that handler
// runs after the runtime's pools have joined their threads at exit. Initialised on a pool thread, it would
// run first and leave the state of every thread that made a transfer behind.
[[maybe_unused]] const bool g_initialised_at_start = [] {
  ensure_curl_initialised();
  return true;
}();

}  // namespace

CURLSH* shared_dns() {
  // Reachable for the whole process and never destroyed, so no transfer outlives it.
  static Shared* const shared = [] {
    ensure_curl_initialised();
    return new Shared();
  }();
  return shared->share;
}

}  // namespace launcher::net
