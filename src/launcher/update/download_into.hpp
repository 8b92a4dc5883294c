#pragma once
// One download, the same for the full-client archive and for every manifest file: a GET whose body goes
// into a sink chunk by chunk as it arrives, every written byte shown to a validator that decides at the
// end. The body is never held whole.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "launcher/common/output_tree.hpp"
#include "launcher/update/net/http_client.hpp"
#include "launcher/update/records/sha256.hpp"

namespace launcher::update {

// Where a body goes.
class DownloadSink {
 public:
  virtual ~DownloadSink() = default;
  // The response head has arrived: make the output.
  virtual Status open(const ResponseHead& head) = 0;
  // One body chunk, in order, written whole.
  virtual Status write(std::string_view chunk) = 0;
  // The body has ended: every written byte is handed over and the output closed.
  virtual Status close() = 0;
  // The download succeeded: the output stays.
  virtual void commit() = 0;
};

// Sees every byte that the sink has written and decides, after the sink has closed, whether they do.
class DownloadValidator {
 public:
  virtual ~DownloadValidator() = default;
  virtual Status feed(std::string_view chunk) = 0;
  virtual Status validate() = 0;
};

// What a download tells as it goes; each may be empty.
struct DownloadEvents {
  std::function<void(const ResponseHead&)> opened;  // the sink has opened its output
  std::function<void(std::size_t)> written;         // a chunk of this length was written and fed
  std::function<void()> ended;                      // the body has ended, before the sink closes
};

// GETs `url` into `sink`; `validator` may be null (then every body does). The answer's status is not
// examined. The failure text is the HTTP client's description, or the sink's or the validator's own text.
Status download_into(HttpClient& client, const std::string& url, DownloadSink& sink, DownloadValidator* validator,
                     const DownloadEvents& events = {});

// A file made when the head arrives (created, or truncated when it exists), written straight to the system.
// Unless committed, its owner closes it, and removes it too when asked to, once the file was made.
class FileSink final : public DownloadSink {
 public:
  using Create = std::function<Result<UniqueFd>()>;
  enum class Failed { keep, remove };
  FileSink(Create create, std::filesystem::path path, Failed on_failure)
      : create_(std::move(create)), path_(std::move(path)), on_failure_(on_failure) {}
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  ~FileSink() override;

  Status open(const ResponseHead&) override;
  Status write(std::string_view chunk) override;
  Status close() override;
  void commit() override { committed_ = true; }

 private:
  Create create_;
  std::filesystem::path path_;
  Failed on_failure_;
  UniqueFd fd_;
  bool created_ = false;
  bool committed_ = false;
};

// The SHA-256 of the written bytes must equal the manifest's hash of `path`, ignoring ASCII case.
class HashValidator final : public DownloadValidator {
 public:
  HashValidator(std::string path, std::string expected) : path_(std::move(path)), expected_(std::move(expected)) {}
  Status feed(std::string_view chunk) override { return sha_.update(chunk.data(), chunk.size()); }
  Status validate() override;

 private:
  std::string path_;
  std::string expected_;
  Sha256 sha_;
};

// The text for a file whose content does not match its manifest hash.
std::string hash_mismatch_text(const std::string& path, const std::string& expected, const std::string& got);

}  // namespace launcher::update
