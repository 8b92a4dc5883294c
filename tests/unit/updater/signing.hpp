#pragma once
// Test-side minisign: key pairs and signatures made by Debian's minisign program, the configuration form
// of a public key, and small edits of signature files.
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace updater_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline std::string unbase64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("not base64");
  out.resize(length);
  return out;
}

// Runs a program with its standard output discarded; its exit status, or -1.
inline int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A scratch folder removed with its owner.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "updater-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A minisign key pair: either the build's own (demo and test builds) or one made in a scratch folder.
class KeyPair {
 public:
  // Makes a new pair.
  KeyPair() : dir_(std::make_unique<TempDir>()) {
    pub_ = *dir_ / "key.pub";
    sec_ = *dir_ / "key.sec";
    if (run({MINISIGN_PROGRAM, "-G", "-W", "-f", "-p", pub_.string(), "-s", sec_.string()}) != 0)
      throw std::runtime_error("minisign -G failed");
  }
  KeyPair(fs::path pub, fs::path sec) : pub_(std::move(pub)), sec_(std::move(sec)) {}

  // The build's pair when it has one, else a new one.
  static KeyPair build_or_new() {
#ifdef TEST_MINISIGN_DIR
    return KeyPair(fs::path(TEST_MINISIGN_DIR) / "updater.pub", fs::path(TEST_MINISIGN_DIR) / "updater.key");
#else
    return KeyPair();
#endif
  }

  // The configuration form: Base64 of the two-line file whose comment is "untrusted comment: minisign
  // public key: " and the key id (56 characters).
  std::string config_form() const {
    std::istringstream lines(read_file(pub_));
    std::string comment, key;
    std::getline(lines, comment);
    std::getline(lines, key);
    // minisign prints the identifier without leading zeros; the configuration form has all 16 digits.
    std::string id = comment.substr(comment.rfind(' ') + 1);
    id.insert(0, 16 - id.size(), '0');
    return base64("untrusted comment: minisign public key: " + id + "\n" + key + "\n");
  }

  // Signs `content` as minisign does: prehashed ("ED") by default, plain ("Ed") with `legacy`.
  std::string sign(std::string_view content, bool legacy = false, const std::string& trusted = "") const {
    TempDir scratch;
    const fs::path file = scratch / "package";
    const fs::path sig = scratch / "package.minisig";
    write_file(file, content);
    std::vector<std::string> args{MINISIGN_PROGRAM, "-S", "-s", sec_.string(), "-m", file.string(), "-x", sig.string()};
    if (legacy) args.push_back("-l");
    if (!trusted.empty()) args.insert(args.end(), {"-t", trusted});
    if (run(args) != 0) throw std::runtime_error("minisign -S failed");
    return read_file(sig);
  }

  // The signature file `sig` with its trusted comment replaced by `comment` and its global signature made
  // anew with the secret key (its file unencrypted), as a signer that takes any bytes in a comment writes it.
  std::string with_trusted_comment(const std::string& sig, const std::string& comment) const;

 private:
  std::unique_ptr<TempDir> dir_;
  fs::path pub_, sec_;
};

// The four lines of a signature file (without their line feeds) and back.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
inline std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

inline std::string KeyPair::with_trusted_comment(const std::string& sig, const std::string& comment) const {
  const auto key_lines = lines_of(read_file(sec_));
  // "Ed", the key derivation ("\0\0": none), "B2", salt (32), limits (8 + 8), key id (8), secret key (64),
  // checksum (32).
  const std::string raw = key_lines.size() == 2 ? unbase64(key_lines[1]) : std::string();
  if (raw.size() != 158 || raw.compare(2, 2, std::string(2, '\0')) != 0)
    throw std::runtime_error("not an unencrypted minisign secret key");
  auto lines = lines_of(sig);
  const std::string signed_text = unbase64(lines[1]).substr(10) + comment;
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(),
                       reinterpret_cast<const unsigned char*>(raw.data()) + 62);
  lines[2] = "trusted comment: " + comment;
  lines[3] = base64(std::string_view(reinterpret_cast<const char*>(global), sizeof global));
  return joined(lines);
}

// Rewrites bytes of the signature line (algorithm 0..1, key id 2..9, signature 10..73).
inline std::string with_signature_bytes(const std::string& sig, std::size_t at, std::string_view bytes) {
  auto lines = lines_of(sig);
  std::string raw = unbase64(lines[1]);
  raw.replace(at, bytes.size(), bytes);
  lines[1] = base64(raw);
  return joined(lines);
}

}  // namespace updater_test
