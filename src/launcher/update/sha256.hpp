#pragma once
// SHA-256 through OpenSSL's EVP interface. Every failure, of OpenSSL or of the file, is a value.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace launcher::update {

class Sha256 {
 public:
  // Never throws: a digest that cannot be set up fails its first update or its digest.
  Sha256();
  Status update(const void* data, std::size_t n);
  // 64 lower-case hexadecimal characters; ends the hash.
  Result<std::string> hex_digest();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const;
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
  bool ready_ = false;
};

// The digest of `bytes` as 64 lower-case hexadecimal characters.
Result<std::string> sha256_hex(std::string_view bytes);

// Blocking: streams the file through one reading buffer of this size per thread; no file is held whole.
inline constexpr std::size_t kHashReadSize = 256 * 1024;

// The failure text is the operating system's (or OpenSSL's, for a digest that cannot be computed).
Result<std::string> calculate_file_hash(const std::filesystem::path& p);
// The same for a file already open for reading; reads it from where it stands to its end.
Result<std::string> calculate_file_hash(int fd);

}  // namespace launcher::update
