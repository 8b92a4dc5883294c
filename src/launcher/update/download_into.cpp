#include "launcher/update/download_into.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/os_error.hpp"
#include "launcher/update/records/manifest_path.hpp"

namespace launcher::update {

Status download_into(HttpClient& client, const std::string& url, DownloadSink& sink, DownloadValidator* validator,
                     const DownloadEvents& events) {
  const auto on_head = [&](const ResponseHead& head) -> Status {
    if (Status opened = sink.open(head); !opened) return opened;
    if (events.opened) events.opened(head);
    return {};
  };
  const auto on_chunk = [&](std::string_view chunk) -> Status {
    if (Status written = sink.write(chunk); !written) return written;
    if (validator != nullptr) {
      if (Status fed = validator->feed(chunk); !fed) return fed;
    }
    if (events.written) events.written(chunk.size());
    return {};
  };
  if (auto got = client.get(url, on_head, on_chunk); !got) return Fail(std::move(got.error().text));
  if (events.ended) events.ended();
  if (Status closed = sink.close(); !closed) return closed;
  if (validator != nullptr) {
    if (Status valid = validator->validate(); !valid) return valid;
  }
  sink.commit();
  return {};
}

FileSink::~FileSink() {
  fd_ = UniqueFd();
  if (created_ && !committed_ && on_failure_ == Failed::remove) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);  // a deletion that fails leaves the file
  }
}

Status FileSink::open(const ResponseHead&) {
  auto fd = create_();
  if (!fd) return Fail(std::move(fd.error()));
  fd_ = std::move(fd.value());
  created_ = true;
  return {};
}

Status FileSink::write(std::string_view chunk) { return write_all(fd_.get(), chunk); }

// Every byte went straight to the system (there is no buffer of our own), so closing completes the file;
// its failure reports any error that the file system still has.
Status FileSink::close() {
  if (::close(fd_.release()) != 0 && errno != EINTR) return Fail(os_error_text(errno));
  return {};
}

Status HashValidator::validate() {
  Result<std::string> digest = sha_.hex_digest();
  if (!digest) return Fail(std::move(digest.error()));
  if (!hash_equals_ignore_ascii_case(digest.value(), expected_)) {
    return Fail(hash_mismatch_text(path_, expected_, digest.value()));
  }
  return {};
}

std::string hash_mismatch_text(const std::string& path, const std::string& expected, const std::string& got) {
  return "содержимое файла " + path + " не совпадает с хешем из манифеста (ожидался " + expected + ", получен " + got +
         ")";
}

}  // namespace launcher::update
