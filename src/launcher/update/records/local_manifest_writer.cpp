/*
 * Builds the pretty cache text record by record in a pending buffer. The buffer goes to the sink
 * whenever it reaches 64 KiB, and once more at finish. Each add writes the array opener or a
 * separating comma first, depending on whether a record was already added. So add may be called
 * any number of times, and finish must come last to close the array.
 */
#include "launcher/update/records/local_manifest_writer.hpp"

#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>

namespace launcher::update {

namespace {

constexpr std::size_t kPieceSize = 64 * 1024;

// A text that JSON writes as itself between quotes: printable ASCII without quotation mark and backslash.
bool plain(std::string_view text) {
  for (unsigned char c : text) {
    // Control characters, non-ASCII bytes, quotation marks and backslashes send the text through
    // the library writer instead.
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

// The text as a JSON string, with the escapes and the UTF-8 check of nlohmann-json's writer.
Status append_string(std::string& out, std::string_view text) {
  if (plain(text)) {
    out += '"';
    out += text;
    out += '"';
    return {};
  }
  try {
    // Strict error handling makes invalid UTF-8 throw rather than be replaced, and that throw
    // becomes the failure of add.
    out += nlohmann::json(text).dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
    return {};
  } catch (const nlohmann::json::exception& e) {
    return Fail(std::string(e.what()));
  }
}

void append_number(std::string& out, std::uint64_t v) {
  char digits[20];
  // Twenty characters hold the largest 64-bit value, 18446744073709551615, so to_chars always has
  // room.
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out.append(digits, end);
}

}  // namespace

LocalManifestWriter::LocalManifestWriter(Sink sink) : sink_(std::move(sink)) { pending_.reserve(kPieceSize + 1024); }

Status LocalManifestWriter::add(std::string_view path, std::string_view hash, std::uint64_t size, FileTime modified) {
  auto t = unix_time_of(modified);
  if (!t) return Fail(std::move(t.error()));
  // On a failed string the buffer is cut back to this mark, so the refused record leaves no
  // partial text and any_ keeps its value.
  const std::size_t mark = pending_.size();
  pending_ += any_ ? ",\n  {\n    \"path\": " : "[\n  {\n    \"path\": ";
  Status st = append_string(pending_, path);
  if (st) {
    pending_ += ",\n    \"hash\": ";
    st = append_string(pending_, hash);
  }
  if (!st) {
    pending_.resize(mark);
    return st;
  }
  pending_ += ",\n    \"size\": ";
  append_number(pending_, size);
  pending_ += ",\n    \"modified\": {\n      \"secs_since_epoch\": ";
  append_number(pending_, t->secs);
  pending_ += ",\n      \"nanos_since_epoch\": ";
  append_number(pending_, t->nanos);
  pending_ += "\n    }\n  }";
  any_ = true;
  flush_if_full();
  return {};
}

void LocalManifestWriter::finish() {
  pending_ += any_ ? "\n]" : "[]";
  sink_(pending_);
  pending_.clear();
}

void LocalManifestWriter::flush_if_full() {
  // Pieces are handed over only at record boundaries, so a piece may pass 64 KiB by up to one
  // whole record.
  if (pending_.size() < kPieceSize) return;
  sink_(pending_);
  pending_.clear();
}

}  // namespace launcher::update
