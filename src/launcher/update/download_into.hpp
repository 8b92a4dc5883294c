#pragma once
// One download of the engine, the same for the full-client archive and for every manifest file: a GET
// whose body goes into a sink chunk by chunk as it arrives, every written byte shown to the sink's
// validators, which decide at the end. The body is never held whole, and the answer's status is never
// examined: whatever body comes is the content.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "launcher/update/sha256.hpp"
#include "net/file_sink.hpp"
#include "net/transfer.hpp"

namespace launcher::update {

// What a download tells as it goes; each may be empty.
struct DownloadEvents {
  std::function<void(const net::Head&)> opened;  // the sink has opened its output
  std::function<void(std::size_t)> written;      // a chunk of this length was written
  std::function<void()> ended;                   // the body has ended, before the output closes
};

// A file sink (net/file_sink.hpp) that tells its events as it goes.
class ReportingFileSink final : public net::FileSink {
 public:
  ReportingFileSink(Create create, std::filesystem::path path, Failed on_failure, DownloadEvents events)
      : FileSink(std::move(create), std::move(path), on_failure), events_(std::move(events)) {}

 protected:
  Status open(const net::Head& head) override;
  Status put(std::string_view chunk) override;
  Status finish() override;

 private:
  DownloadEvents events_;
};

// GETs `url` through `handle` into `sink`. The address is parsed by the client's usual rules (blanks are
// sent percent-encoded). The failure text is the transfer's description, or the sink's or a validator's
// own text.
Status download_into(net::Handle& handle, const net::Settings& settings, const std::string& url, net::Sink& sink);

// The SHA-256 of the written bytes must equal the manifest's hash of `path`, ignoring ASCII case.
class HashValidator final : public net::Validator {
 public:
  HashValidator(std::string path, std::string expected) : path_(std::move(path)), expected_(std::move(expected)) {}
  Status write(std::string_view chunk) override { return sha_.update(chunk.data(), chunk.size()); }
  Status validate() override;

 private:
  std::string path_;
  std::string expected_;
  Sha256 sha_;
};

}  // namespace launcher::update
