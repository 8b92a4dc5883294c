#pragma once
// Minisign public keys and signature files, and the check of a package against them (Ed25519 and
// BLAKE2b through libsodium). Nothing here touches the network or the toolkit.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace launcher::framework::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId id{};
  std::array<std::uint8_t, 32> key{};
};

// Standard Base64 as minisign writes it: only the characters A-Z, a-z, 0-9, "+" and "/", a length that is
// a multiple of four, and "=" padding (at most two) at the end only. libsodium's decoder takes more than
// this (it reads every byte from 0x80 up as "/"), so every Base64 text of a key or a signature is checked
// against it before it is decoded; that the bits past the last byte are zero, libsodium checks itself.
bool is_standard_base64(std::string_view text);

// The configured key: standard Base64 of the 114-byte public-key file, two lines each ended by a line
// feed: "untrusted comment: " ... the key id in 16 upper-case hexadecimal digits (56 characters), then
// the Base64 of "Ed", the key id and the Ed25519 key (56 characters). As in a signature file, a line may
// end with CR LF instead, and the last line may end with the file.
Result<PublicKey> decode_public_key(std::string_view base64_file);

// The key id as minisign prints it: the little-endian number in upper-case hexadecimal.
std::string key_id_hex(const KeyId& id);

struct SignatureFile {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the file; "Ed": the file
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;                      // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};  // over signature + trusted comment
};

// A minisign signature file: exactly four lines, each ended by a line feed or by CR LF, save the last,
// which may end with the file instead.
Result<SignatureFile> parse_signature_file(std::string_view text);

// Texts of the failures of verify().
inline constexpr const char* kKeyIdDiffers = "key id differs";
inline constexpr const char* kSignatureMismatch = "signature does not match the key";
inline constexpr const char* kTrustedCommentAltered = "trusted comment altered";

// Checks `content` against the signature file text `signature` made with `key`: the file's form, the key
// id, the signature in the form the file names, and the global signature over the trusted comment.
Status verify(const PublicKey& key, std::string_view signature, std::string_view content);

}  // namespace launcher::framework::updater
