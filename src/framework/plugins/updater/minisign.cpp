#include "framework/plugins/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace launcher::framework::updater {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kKeyFileSize = 114;  // two lines each ended by a line feed
// The same two lines, the last without its line end (113) up to both ended by CR LF (116).
constexpr std::size_t kKeyFileMinSize = kKeyFileSize - 1;
constexpr std::size_t kKeyFileMaxSize = kKeyFileSize + 2;
constexpr std::size_t kKeyLineSize = 56;
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

Status ensure_sodium() {
  if (sodium_init() < 0) return Fail("libsodium could not be initialised");
  return {};
}

// Strict standard Base64 (padding required, nothing ignored) of `min_size` to `max_size` bytes; the number
// of bytes, or 0 when it is not that.
std::size_t decode_within(std::string_view text, std::size_t min_size, std::size_t max_size, std::uint8_t* out) {
  if (!is_standard_base64(text)) return 0;
  std::vector<unsigned char> buffer(max_size + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(buffer.data(), buffer.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return 0;
  }
  if (end != text.data() + text.size() || length < min_size || length > max_size) return 0;
  std::memcpy(out, buffer.data(), length);
  return length;
}

// Strict standard Base64 of exactly `size` bytes.
bool decode_exact(std::string_view text, std::size_t size, std::uint8_t* out) {
  return decode_within(text, size, size, out) == size;
}

// Splits `text` into lines as minisign writes and reads them: each ended by a line feed, with or without a
// carriage return before it; the last one may end with the text instead. Neither end is part of the line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf == std::string_view::npos) {
      lines.push_back(line);
      break;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(lf + 1);
  }
  return lines;
}

}  // namespace

bool is_standard_base64(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  std::size_t data = text.size();
  while (data > 0 && text.size() - data < 2 && text[data - 1] == '=') --data;
  return std::all_of(text.begin(), text.begin() + data, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  });
}

std::string key_id_hex(const KeyId& id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = id.size(); i-- > 0;) {
    out += kDigits[id[i] >> 4];
    out += kDigits[id[i] & 0xF];
  }
  return out;
}

Result<PublicKey> decode_public_key(std::string_view base64_file) {
  if (Status ready = ensure_sodium(); !ready) return Fail(ready.error());
  std::uint8_t file[kKeyFileMaxSize];
  const std::size_t size = decode_within(base64_file, kKeyFileMinSize, kKeyFileMaxSize, file);
  const std::vector<std::string_view> lines = split_lines(std::string_view(reinterpret_cast<const char*>(file), size));
  // The size the file has with each line ended by a line feed.
  std::size_t lf_size = 0;
  for (const auto line : lines) lf_size += line.size() + 1;
  if (size == 0 || lf_size != kKeyFileSize) {
    return Fail("the updater's public key is not the Base64 of a 114-byte minisign public-key file");
  }
  if (lines.size() != 2 || lines[0].size() != kKeyLineSize || lines[1].size() != kKeyLineSize) {
    return Fail("the updater's public key file is not two 56-character lines");
  }
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    return Fail("the updater's public key file does not begin with \"untrusted comment: \"");
  }
  std::uint8_t body[kKeyBytes];
  if (!decode_exact(lines[1], kKeyBytes, body)) {
    return Fail("the updater's public key line is not the Base64 of a 42-byte minisign key");
  }
  if (body[0] != 'E' || body[1] != 'd') return Fail("the updater's public key is not an Ed25519 minisign key");
  PublicKey key;
  std::memcpy(key.id.data(), body + 2, key.id.size());
  std::memcpy(key.key.data(), body + 10, key.key.size());
  if (!lines[0].ends_with(key_id_hex(key.id))) {
    return Fail("the comment of the updater's public key does not end with its key id " + key_id_hex(key.id));
  }
  return key;
}

Result<SignatureFile> parse_signature_file(std::string_view text) {
  if (Status ready = ensure_sodium(); !ready) return Fail(ready.error());
  const std::vector<std::string_view> lines = split_lines(text);
  if (lines.size() < 4) return Fail("the signature file is truncated");
  if (lines.size() > 4) return Fail("the signature file has extra lines");
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    return Fail("the signature file does not begin with an untrusted comment");
  }
  std::uint8_t line[kSignatureBytes];
  if (!decode_exact(lines[1], kSignatureBytes, line)) {
    return Fail("the signature line is not the Base64 of a 74-byte minisign signature");
  }
  SignatureFile out;
  if (line[0] == 'E' && line[1] == 'D') {
    out.prehashed = true;
  } else if (line[0] == 'E' && line[1] == 'd') {
    out.prehashed = false;
  } else {
    return Fail("the signature's algorithm is neither Ed nor ED");
  }
  std::memcpy(out.key_id.data(), line + 2, out.key_id.size());
  std::memcpy(out.signature.data(), line + 10, out.signature.size());
  if (!lines[2].starts_with(kTrustedPrefix)) return Fail("the signature file has no trusted comment");
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  if (!decode_exact(lines[3], out.global_signature.size(), out.global_signature.data())) {
    return Fail("the global signature is not the Base64 of a 64-byte signature");
  }
  return out;
}

Status verify(const PublicKey& key, std::string_view signature, std::string_view content) {
  auto parsed = parse_signature_file(signature);
  if (!parsed) return Fail(std::move(parsed.error()));
  const SignatureFile& sig = parsed.value();
  if (sig.key_id != key.id) return Fail(kKeyIdDiffers);

  const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());
  unsigned char hash[crypto_generichash_BYTES_MAX];
  const unsigned char* message = bytes;
  std::size_t message_size = content.size();
  if (sig.prehashed) {
    if (crypto_generichash(hash, sizeof hash, bytes, content.size(), nullptr, 0) != 0) {
      return Fail("the package could not be hashed");
    }
    message = hash;
    message_size = sizeof hash;
  }
  if (crypto_sign_verify_detached(sig.signature.data(), message, message_size, key.key.data()) != 0) {
    return Fail(kSignatureMismatch);
  }

  // minisign reads a trusted comment only up to its first carriage return, and signs none that holds one:
  // a comment with one left in it is not the text that minisign checks.
  if (sig.trusted_comment.find('\r') != std::string::npos) return Fail(kTrustedCommentAltered);
  std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0) {
    return Fail(kTrustedCommentAltered);
  }
  return {};
}

}  // namespace launcher::framework::updater
