#pragma once
// SHA-256 through OpenSSL's EVP interface.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "base/result.hpp"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace launcher::update {

class Sha256 {
 public:
  Sha256();
  void update(const void* data, std::size_t n);
  // 64 lower-case hexadecimal characters; ends the hash.
  std::string hex_digest();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const;
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

// Blocking: streams the file through one 8192-byte buffer. The failure text is the operating system's.
Result<std::string> calculate_file_hash(const std::filesystem::path& p);
// The same for a file already open for reading; reads it from where it stands to its end.
Result<std::string> calculate_file_hash(int fd);

}  // namespace launcher::update
