/*
 * Wraps an OpenSSL EVP digest context set to SHA-256 and streams files through it. The constructor
 * creates and initialises the context, update feeds it, and hex_digest ends it. Setup and digest
 * failures throw, while read failures in calculate_file_hash come back as failures with the
 * system's text.
 */
#include "launcher/update/records/sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "base/os_error.hpp"

namespace launcher::update {

void Sha256::Free::operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 cannot be set up");
  }
}

void Sha256::update(const void* data, std::size_t n) {
  if (EVP_DigestUpdate(ctx_.get(), data, n) != 1) throw std::runtime_error("SHA-256 update failed");
}

std::string Sha256::hex_digest() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length) != 1) throw std::runtime_error("SHA-256 final failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Each digest byte becomes two hex characters, high nibble first: 0xA5 gives "a5".
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

namespace {
// Closes the descriptor on every return path of the path overload, including a failed read.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

Result<std::string> calculate_file_hash(const std::filesystem::path& p) {
  Fd file{::open(p.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return Fail(os_error_text(errno));
  return calculate_file_hash(file.fd);
}

Result<std::string> calculate_file_hash(int fd) {
  Sha256 sha;
  std::array<unsigned char, 8192> buffer;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;  // interrupted before any byte was read: not a failed read
      return Fail(os_error_text(errno));
    }
    // Short reads are fine: each positive count is hashed, and reading goes on until read returns
    // 0 at end of file.
    if (n == 0) break;
    sha.update(buffer.data(), static_cast<std::size_t>(n));
  }
  return sha.hex_digest();
}

}  // namespace launcher::update
