// The minisign verifier: nothing verifies but the genuine signature of the genuine message. The fixture
// (tests/fuzz/minisign_fixture, made by make_seeds.py with a test key pair whose secret half is gone) is a
// public key in the configuration's form, a message and its signature file.
//
// Input: a signature file text, then optionally a NUL byte and a message (split at the last NUL); without
// a NUL the message is the genuine one. Whatever verifies must be the genuine message and the genuine
// signature file byte for byte, save the text of its first line and its line ends: minisign signs neither
// that untrusted comment nor anything else in the line, so any "untrusted comment: ..." line may stand
// there, and each line may end with LF or CR LF, the last one also with the file.
//
// Besides, whatever the reader takes for a signature file or a public key is the canonical standard
// Base64 of what it read (one text for every byte string), and the input tried as a public key decodes
// to the fixture's key only when it is the fixture's text, save the key file's own comment and its line
// ends.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/plugins/updater/minisign.hpp"
#include "fuzz/base64.hpp"
#include "fuzz/fuzz_support.hpp"

using fuzz::base64;
using launcher::framework::updater::decode_public_key;
using launcher::framework::updater::parse_signature_file;
using launcher::framework::updater::PublicKey;
using launcher::framework::updater::verify;

namespace {

std::string file_text(const char* name) {
  std::ifstream in(std::filesystem::path(MINISIGN_FIXTURE) / name, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "no fixture file %s in %s\n", name, MINISIGN_FIXTURE);
    std::abort();
  }
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Fixture {
  std::string key_text = file_text("public_key");
  std::string message = file_text("message");
  std::string signature = file_text("message.minisig");
  PublicKey key = decode_public_key(key_text).value();
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture made;
    fuzz::require(bool(verify(made.key, made.signature, made.message)), "the fixture's signature verifies");
    return made;
  }();
  return f;
}

// libsodium's reading, without the checks of the reader under test; empty when it refuses.
std::string lenient_bytes(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  out.resize(length);
  return out;
}

template <std::size_t N>
std::string_view as_text(const std::array<std::uint8_t, N>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), N};
}

// Everything after the first line feed.
std::string_view after_first_line(std::string_view text) {
  const auto lf = text.find('\n');
  return lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
}

// `text` with every CR LF made a line feed, then a line feed added at its end when it has none: the form
// minisign writes, for a text in any of the line ends that minisign reads.
std::string with_line_feeds(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

// The lines of a text in minisign's form, without their line feeds.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const auto lf = text.find('\n', at);
    lines.push_back(text.substr(at, lf - at));
    at = lf + 1;
  }
  return lines;
}

void check_signature_file(std::string_view text) {
  const auto parsed = parse_signature_file(text);
  if (!parsed) return;
  const std::vector<std::string> lines = lines_of(with_line_feeds(text));
  fuzz::require(lines.size() == 4, "a signature file is four lines");
  const std::string head = parsed->prehashed ? "ED" : "Ed";
  fuzz::require(
      lines[1] == base64(head + std::string(as_text(parsed->key_id)) + std::string(as_text(parsed->signature))),
      "the signature line is the standard Base64 of what was read from it");
  fuzz::require(lines[2] == "trusted comment: " + parsed->trusted_comment, "the trusted comment is the line's text");
  fuzz::require(lines[3] == base64(as_text(parsed->global_signature)),
                "the global signature line is the standard Base64 of what was read from it");
}

void check_public_key(std::string_view text) {
  const auto key = decode_public_key(text);
  if (!key) return;
  const std::string file = lenient_bytes(text);
  fuzz::require(base64(file) == text, "a key is the standard Base64 of its file");
  const std::string lf_file = with_line_feeds(file);
  const std::vector<std::string> lines = lines_of(lf_file);
  fuzz::require(lines.size() == 2, "a key file is two lines");
  fuzz::require(lines[1] == base64("Ed" + std::string(as_text(key->id)) + std::string(as_text(key->key))),
                "the key line is the standard Base64 of what was read from it");
  const Fixture& f = fixture();
  if (key->id == f.key.id && key->key == f.key.key)
    fuzz::require(after_first_line(lf_file) == after_first_line(lenient_bytes(f.key_text)),
                  "only the fixture's key line gives the fixture's key");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Fixture& f = fixture();
  const std::string_view input = fuzz::bytes_of(data, size);
  const auto nul = input.rfind('\0');
  const std::string_view signature = input.substr(0, nul);
  const std::string_view message = nul == std::string_view::npos ? std::string_view(f.message) : input.substr(nul + 1);

  check_signature_file(signature);
  check_public_key(input);

  if (!verify(f.key, signature, message)) return 0;
  fuzz::require(message == f.message, "only the genuine message verifies");
  fuzz::require(signature.starts_with("untrusted comment: "), "a signature that verifies begins with its comment");
  fuzz::require(after_first_line(with_line_feeds(signature)) == after_first_line(f.signature),
                "only the genuine signature verifies, save its untrusted comment and its line ends");
  return 0;
}
