/*
 * Every download goes through here. ReportingFileSink runs each FileSink step first and then
 * reports it through its events. download_into parses the address and runs one transfer into a
 * sink. HashValidator compares the SHA-256 of the written bytes with the manifest hash once the
 * body has ended.
 */
#include "launcher/update/download_into.hpp"

#include "launcher/update/records/manifest_path.hpp"

namespace launcher::update {

namespace {

// The text for a file whose content does not match its manifest hash.
std::string hash_mismatch_text(const std::string& path, const std::string& expected, const std::string& got) {
  return "содержимое файла " + path + " не совпадает с хешем из манифеста (ожидался " + expected + ", получен " + got +
         ")";
}

}  // namespace

Status ReportingFileSink::open(const net::Head& head) {
  // An event fires only after the file sink's own step succeeded, so a failed open or write never
  // counts as progress.
  if (Status opened = FileSink::open(head); !opened) return opened;
  if (events_.opened) events_.opened(head);
  return {};
}

Status ReportingFileSink::put(std::string_view chunk) {
  if (Status written = FileSink::put(chunk); !written) return written;
  if (events_.written) events_.written(chunk.size());
  return {};
}

Status ReportingFileSink::finish() {
  // ended fires before FileSink::finish, so it runs even when finishing then fails.
  if (events_.ended) events_.ended();
  return FileSink::finish();
}

Status download_into(net::Handle& handle, const net::Settings& settings, const std::string& url, net::Sink& sink) {
  auto parsed = net::Url::parse(url, net::Url::Spaces::encoded);
  if (!parsed) return Fail(std::move(parsed.error()));
  auto got = net::perform(handle, settings, net::Request{.url = std::move(parsed.value())}, sink);
  if (!got) return Fail(std::move(got.error().text));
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

}  // namespace launcher::update
