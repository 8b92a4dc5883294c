#pragma once
// The body into a file, as a sink of a transfer (net/sink.hpp).
#include <filesystem>
#include <functional>
#include <utility>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "net/sink.hpp"

namespace launcher::net {

// A file made when the head arrives (created, or truncated when it exists), written straight to the
// system. A transfer that fails closes it and, when asked to, removes it again, once the file was made; so
// does the owner of a sink that never ended.
class FileSink : public Sink {
 public:
  using Create = std::function<Result<UniqueFd>()>;
  enum class Failed { keep, remove };
  FileSink(Create create, std::filesystem::path path, Failed on_failure)
      : create_(std::move(create)), path_(std::move(path)), on_failure_(on_failure) {}
  ~FileSink() override;

 protected:
  Status open(const Head& head) override;
  Status put(std::string_view chunk) override;
  Status finish() override;
  void commit() override { committed_ = true; }
  void discard() override;

 private:
  Create create_;
  std::filesystem::path path_;
  Failed on_failure_;
  UniqueFd fd_;
  bool created_ = false;
  bool committed_ = false;
};

}  // namespace launcher::net
