#include "launcher/update/records/simd_readers.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

namespace launcher::update::simd {

namespace {

namespace od = simdjson::ondemand;
using simdjson::SUCCESS;

static_assert(kPadding >= simdjson::SIMDJSON_PADDING);

// Nesting that our own recursion follows in a skipped value; deeper values are left to the strict reader.
constexpr int kMaxDepth = 256;

// Bytes that a manifest entry takes at the least, for a first guess of their number: a 64-character hash
// and the keys alone take more. What a guess too large reserves is not touched, and so costs no memory.
constexpr std::size_t kSmallestEntry = 96;

bool has_byte_order_mark(std::string_view bytes) { return bytes.substr(0, 3) == "\xEF\xBB\xBF"; }

bool consume(od::value value, int depth);

// A key, without escapes taken straight from the text as strings are (read_text); the parser has checked
// that every string, keys included, is closed.
bool read_key(od::field& field, std::string_view& out) {
  const char* const raw = field.key().raw();  // just past the opening quote
  const char* end = raw;
  while (*end != '"' && *end != '\\') ++end;
  if (*end == '"') {
    out = std::string_view(raw, static_cast<std::size_t>(end - raw));
    return true;
  }
  return field.unescaped_key().get(out) == SUCCESS;
}

// Reads every element of an array; On Demand checks only what is read, so nothing is left unread.
bool consume_array(od::array array, int depth) {
  for (auto element : array) {
    od::value value;
    if (element.get(value) != SUCCESS || !consume(value, depth + 1)) return false;
  }
  return true;
}

bool consume_object(od::object object, int depth) {
  for (auto item : object) {
    od::field field;
    std::string_view key;
    if (std::move(item).get(field) != SUCCESS || !read_key(field, key) || !consume(field.value(), depth + 1)) return false;
  }
  return true;
}

// A value of any shape, read whole: strings are unescaped, numbers and literals parsed.
bool consume(od::value value, int depth) {
  if (depth > kMaxDepth) return false;
  od::json_type type;
  if (value.type().get(type) != SUCCESS) return false;
  switch (type) {
    case od::json_type::array: {
      od::array array;
      return value.get_array().get(array) == SUCCESS && consume_array(array, depth);
    }
    case od::json_type::object: {
      od::object object;
      return value.get_object().get(object) == SUCCESS && consume_object(object, depth);
    }
    case od::json_type::number: {
      od::number number;
      return value.get_number().get(number) == SUCCESS;
    }
    case od::json_type::string: {
      std::string_view text;
      return value.get_string().get(text) == SUCCESS;
    }
    case od::json_type::boolean: {
      bool b = false;
      return value.get_bool().get(b) == SUCCESS;
    }
    case od::json_type::null: {
      bool is_null = false;
      return value.is_null().get(is_null) == SUCCESS && is_null;
    }
  }
  return false;
}

// A string field: only a JSON string. One without escapes is its own text between the quotes, and the
// parser has already checked every byte of it (UTF-8, no control character), so it is taken from the input
// as it stands; the parser passes over it as over any value left unread. Others are unescaped.
bool read_text(od::value& value, std::string_view& out) {
  const std::string_view token = value.raw_json_token();  // the string and the white space after it
  if (token.empty() || token.front() != '"') return false;
  std::size_t end = 1;
  while (end < token.size() && token[end] != '"' && token[end] != '\\') ++end;
  if (end < token.size() && token[end] == '"' &&
      token.find_first_not_of(" \t\n\r", end + 1) == std::string_view::npos) {
    out = token.substr(1, end - 1);
    return true;
  }
  return value.get_string().get(out) == SUCCESS;
}

// An unsigned field: only an integer without sign, fraction or exponent, within 64 bits.
bool read_u64(od::value& value, std::uint64_t& out) { return value.get_uint64().get(out) == SUCCESS; }

// A record given as an object of its fields (each exactly once, keys matched exactly, every other key
// skipped with its value but never given twice) or as an array of all its field values in declared order.
// `read_field(i, value)` reads field i. `V` is a value, or the document for a record at the top level.
template <std::size_t N, class V, class ReadField>
bool read_record(V& record, const std::array<std::string_view, N>& names, ReadField&& read_field) {
  od::json_type type;
  if (record.type().get(type) != SUCCESS) return false;
  if (type == od::json_type::array) {
    od::array array;
    if (record.get_array().get(array) != SUCCESS) return false;
    std::size_t next = 0;
    for (auto element : array) {
      od::value value;
      if (next == N || element.get(value) != SUCCESS || !read_field(next, value)) return false;
      ++next;
    }
    return next == N;
  }
  if (type != od::json_type::object) return false;
  od::object object;
  if (record.get_object().get(object) != SUCCESS) return false;
  std::array<bool, N> present{};
  std::vector<std::string_view> others;  // keys of no field; the views live as long as the document
  for (auto item : object) {
    od::field field;
    std::string_view key;
    if (std::move(item).get(field) != SUCCESS || !read_key(field, key)) return false;
    od::value& value = field.value();
    const std::size_t i = static_cast<std::size_t>(std::find(names.begin(), names.end(), key) - names.begin());
    if (i < N) {
      if (present[i]) return false;
      present[i] = true;
      if (!read_field(i, value)) return false;
    } else {
      if (std::find(others.begin(), others.end(), key) != others.end()) return false;
      others.push_back(key);
      if (!consume(value, 1)) return false;
    }
  }
  return std::all_of(present.begin(), present.end(), [](bool p) { return p; });
}

constexpr std::array<std::string_view, 2> kManifestFields{"version", "files"};
constexpr std::array<std::string_view, 3> kManifestFileFields{"path", "hash", "size"};
constexpr std::array<std::string_view, 4> kLocalFileFields{"path", "hash", "size", "modified"};
constexpr std::array<std::string_view, 2> kTimeFields{"secs_since_epoch", "nanos_since_epoch"};

bool read_manifest_file(od::value& value, ManifestFile& out) {
  return read_record(value, kManifestFileFields, [&out](std::size_t i, od::value& field) {
    std::string_view text;
    switch (i) {
      case 0:
        if (!read_text(field, text)) return false;
        out.path.assign(text);
        return true;
      case 1:
        if (!read_text(field, text)) return false;
        out.hash.assign(text);
        return true;
      default:
        return read_u64(field, out.size);
    }
  });
}

bool read_file_time(od::value& value, FileTime& out) {
  std::uint64_t secs = 0;
  std::uint64_t nanos = 0;
  const bool read = read_record(value, kTimeFields, [&](std::size_t i, od::value& field) {
    if (i == 0) return read_u64(field, secs);
    return read_u64(field, nanos) && nanos <= std::numeric_limits<std::uint32_t>::max();
  });
  if (!read) return false;
  auto t = file_time_from_unix(secs, nanos);
  if (!t) return false;
  out = t.value();
  return true;
}

bool read_local_file(od::value& value, CacheRecordView& out) {
  return read_record(value, kLocalFileFields, [&out](std::size_t i, od::value& field) {
    switch (i) {
      case 0:
        return read_text(field, out.path);
      case 1:
        return read_text(field, out.hash);
      case 2:
        return read_u64(field, out.size);
      default:
        return read_file_time(field, out.modified);
    }
  });
}

// Nothing but white space after the top-level value: no token is left.
bool at_end(od::document& doc) { return doc.current_location().error() == simdjson::OUT_OF_BOUNDS; }

}  // namespace

std::optional<GameManifest> read_game_manifest(std::string_view bytes) {
  if (has_byte_order_mark(bytes)) return std::nullopt;
  od::parser parser;
  od::document doc;
  if (parser.iterate(bytes.data(), bytes.size(), bytes.size() + kPadding).get(doc) != SUCCESS) return std::nullopt;
  GameManifest manifest;
  manifest.files.reserve(bytes.size() / kSmallestEntry);
  const bool read = read_record(doc, kManifestFields, [&manifest](std::size_t i, od::value& field) {
    if (i == 0) {
      std::string_view version;
      if (!read_text(field, version)) return false;
      manifest.version.assign(version);
      return true;
    }
    od::array files;
    if (field.get_array().get(files) != SUCCESS) return false;
    for (auto element : files) {
      od::value value;
      if (element.get(value) != SUCCESS || !read_manifest_file(value, manifest.files.emplace_back())) return false;
    }
    return true;
  });
  if (!read || !at_end(doc)) return std::nullopt;
  return manifest;
}

struct LocalManifestReader::Parser {
  od::parser parser;
};

LocalManifestReader::LocalManifestReader() : parser_(std::make_unique<Parser>()) {}
LocalManifestReader::~LocalManifestReader() = default;

bool LocalManifestReader::read(std::string_view bytes, bool allow_empty, const OnCacheRecord& on_record) {
  if (has_byte_order_mark(bytes)) return false;
  od::document doc;
  if (parser_->parser.iterate(bytes.data(), bytes.size(), bytes.size() + kPadding).get(doc) != SUCCESS) return false;
  od::array records;
  if (doc.get_array().get(records) != SUCCESS) return false;
  std::size_t count = 0;
  for (auto element : records) {
    od::value value;
    CacheRecordView record;
    if (element.get(value) != SUCCESS || !read_local_file(value, record)) return false;
    on_record(record);
    ++count;
  }
  return at_end(doc) && (allow_empty || count > 0);
}

}  // namespace launcher::update::simd
