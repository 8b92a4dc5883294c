/*
 * Computes SHA-256 through OpenSSL's EVP interface and reports every failure as a value. A Sha256
 * sets up its context when it is built and records in ready_ whether that worked; update and
 * hex_digest check ready_, and hex_digest clears it, so each object yields one digest. sha256_hex
 * hashes a block of memory, and calculate_file_hash opens a path or takes an open descriptor and
 * streams the file through a per-thread buffer.
 */
#include "launcher/update/sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/os_error.hpp"
#include "launcher/common/output_tree.hpp"

namespace launcher::update {

namespace {

constexpr const char* kSetupFailed = "SHA-256 cannot be set up";

// Fetched once: an implicit fetch on every digest takes a lock that the hashing threads would share.
const EVP_MD* sha256_md() {
  // A function-local static is initialised once, even with several threads; a failed fetch stays
  // nullptr, and every Sha256 built afterwards then fails.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

}  // namespace

void Sha256::Free::operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  const EVP_MD* md = sha256_md();
  ready_ = ctx_ && md != nullptr && EVP_DigestInit_ex2(ctx_.get(), md, nullptr) == 1;
}

Status Sha256::update(const void* data, std::size_t n) {
  if (!ready_) return Fail(kSetupFailed);
  if (EVP_DigestUpdate(ctx_.get(), data, n) != 1) return Fail("SHA-256 update failed");
  return {};
}

Result<std::string> Sha256::hex_digest() {
  if (!ready_) return Fail(kSetupFailed);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // Cleared before finalising, so the hash ends even when the final step fails, and any later call
  // fails with the setup text.
  ready_ = false;
  if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length) != 1) return Fail("SHA-256 final failed");
  static constexpr char kHex[] = "0123456789abcdef";
  // SHA-256 gives 32 bytes, so 64 characters; each byte becomes its high and its low nibble, so
  // 0xA7 gives "a7".
  std::string out(length * 2, '\0');
  for (unsigned int i = 0; i < length; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return out;
}

Result<std::string> sha256_hex(std::string_view bytes) {
  Sha256 sha;
  if (Status st = sha.update(bytes.data(), bytes.size()); !st) return Fail(std::move(st.error()));
  return sha.hex_digest();
}

Result<std::string> calculate_file_hash(const std::filesystem::path& p) {
  UniqueFd file(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  // errno is read right after the failed open, before another call can change it.
  if (file.get() < 0) return Fail(os_error_text(errno));
  return calculate_file_hash(file.get());
}

Result<std::string> calculate_file_hash(int fd) {
  // One buffer per hashing thread, reused for every file it hashes.
  thread_local const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kHashReadSize]);
  Sha256 sha;
  for (;;) {
    // A read may return fewer bytes than asked; the loop continues until read returns 0 at the end
    // of the file.
    ssize_t n = ::read(fd, buffer.get(), kHashReadSize);
    if (n < 0) {
      if (errno == EINTR) continue;  // interrupted before any byte was read: not a failed read
      return Fail(os_error_text(errno));
    }
    if (n == 0) break;
    if (Status st = sha.update(buffer.get(), static_cast<std::size_t>(n)); !st) return Fail(std::move(st.error()));
  }
  return sha.hex_digest();
}

}  // namespace launcher::update
