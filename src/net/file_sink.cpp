#include "net/file_sink.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/os_error.hpp"
#include "base/write_all.hpp"

namespace launcher::net {

FileSink::~FileSink() {
  if (!committed_) discard();
}

Status FileSink::open(const Head&) {
  auto fd = create_();
  if (!fd) return Fail(std::move(fd.error()));
  fd_ = std::move(fd.value());
  created_ = true;
  return {};
}

Status FileSink::put(std::string_view chunk) { return write_all(fd_.get(), chunk); }

// Every byte went straight to the system (there is no buffer of our own), so closing completes the file;
// its failure reports any error that the file system still has.
Status FileSink::finish() {
  if (::close(fd_.release()) != 0 && errno != EINTR) return Fail(os_error_text(errno));
  return {};
}

void FileSink::discard() {
  fd_ = UniqueFd();
  if (created_ && on_failure_ == Failed::remove) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);  // a deletion that fails leaves the file
  }
  created_ = false;
}

}  // namespace launcher::net
