#include "launcher/update/records/simd_readers.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <string>
#include <system_error>
#include <thread>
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

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first byte at or after `at` that is no white space. A string is never the last token of a document
// that the readers take, whose root the parser opens only when the last token is its closing bracket, so
// the search ends inside the text.
const char* next_token(const char* at) {
  while (is_white_space(*at)) ++at;
  return at;
}

// A key, without escapes taken straight from the text as strings are (read_text), when a ":" follows it;
// the parser has checked that every string, keys included, is closed and holds valid UTF-8 and no control
// character. Otherwise the parser unescapes it.
bool read_key(od::field& field, std::string_view& out) {
  const char* const raw = field.key().raw();  // just past the opening quote
  const char* end = raw;
  while (*end != '"' && *end != '\\') ++end;
  if (*end == '"' && *next_token(end + 1) == ':') {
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
    if (std::move(item).get(field) != SUCCESS || !read_key(field, key) || !consume(field.value(), depth + 1))
      return false;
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
// as it stands and left unread, when what follows it may follow a value there: "," or the bracket that
// closes its record (`close`). The parser passes over a value left unread without looking at what comes
// after it: a string followed by ":" it takes for a key and skips together with the value behind that, so
// any other string is read by the parser, which refuses what does not follow a value. Strings with escapes
// are unescaped.
bool read_text(od::value& value, char close, std::string_view& out) {
  const std::string_view token = value.raw_json_token();  // the string and the white space after it
  if (token.empty() || token.front() != '"') return false;
  std::size_t end = 1;
  while (end < token.size() && token[end] != '"' && token[end] != '\\') ++end;
  if (end < token.size() && token[end] == '"') {
    const char next = *next_token(token.data() + end + 1);
    if (next == ',' || next == close) {
      out = token.substr(1, end - 1);
      return true;
    }
  }
  return value.get_string().get(out) == SUCCESS;
}

// An unsigned field: only an integer without sign, fraction or exponent, within 64 bits.
bool read_u64(od::value& value, std::uint64_t& out) { return value.get_uint64().get(out) == SUCCESS; }

// A record given as an object of its fields (each exactly once, keys matched exactly, every other key
// skipped with its value but never given twice) or as an array of all its field values in declared order.
// `read_field(i, value, close)` reads field i, whose value stands before "," or `close`, the bracket that
// closes the record. `V` is a value, or the document for a record at the top level.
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
      if (next == N || element.get(value) != SUCCESS || !read_field(next, value, ']')) return false;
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
      if (!read_field(i, value, '}')) return false;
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
  return read_record(value, kManifestFileFields, [&out](std::size_t i, od::value& field, char close) {
    std::string_view text;
    switch (i) {
      case 0:
        if (!read_text(field, close, text)) return false;
        out.path.assign(text);
        return true;
      case 1:
        if (!read_text(field, close, text)) return false;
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
  const bool read = read_record(value, kTimeFields, [&](std::size_t i, od::value& field, char) {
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
  return read_record(value, kLocalFileFields, [&out](std::size_t i, od::value& field, char close) {
    switch (i) {
      case 0:
        return read_text(field, close, out.path);
      case 1:
        return read_text(field, close, out.hash);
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

namespace {

// The whole manifest in one parse. With `files_at`, the files must be an empty array whose "[" stands
// there: the frame of a manifest whose files are read apart (read_in_ranges).
std::optional<GameManifest> read_whole(std::string_view bytes, const char* files_at = nullptr) {
  if (has_byte_order_mark(bytes)) return std::nullopt;
  od::parser parser;
  od::document doc;
  if (parser.iterate(bytes.data(), bytes.size(), bytes.size() + kPadding).get(doc) != SUCCESS) return std::nullopt;
  GameManifest manifest;
  if (files_at == nullptr) manifest.files.reserve(bytes.size() / kSmallestEntry);
  const bool read = read_record(doc, kManifestFields, [&](std::size_t i, od::value& field, char close) {
    if (i == 0) {
      std::string_view version;
      if (!read_text(field, close, version)) return false;
      manifest.version.assign(version);
      return true;
    }
    if (files_at != nullptr && field.raw_json_token().data() != files_at) return false;
    od::array files;
    if (field.get_array().get(files) != SUCCESS) return false;
    for (auto element : files) {
      od::value value;
      if (files_at != nullptr || element.get(value) != SUCCESS ||
          !read_manifest_file(value, manifest.files.emplace_back())) {
        return false;
      }
    }
    return true;
  });
  if (!read || !at_end(doc)) return std::nullopt;
  return manifest;
}

// A JSON array of ManifestFile, holding at least one.
bool read_files(std::string_view bytes, std::vector<ManifestFile>& out) {
  od::parser parser;
  od::document doc;
  if (parser.iterate(bytes.data(), bytes.size(), bytes.size() + kPadding).get(doc) != SUCCESS) return false;
  od::array files;
  if (doc.get_array().get(files) != SUCCESS) return false;
  for (auto element : files) {
    od::value value;
    if (element.get(value) != SUCCESS || !read_manifest_file(value, out.emplace_back())) return false;
  }
  return !out.empty() && at_end(doc);
}

constexpr std::size_t kRangesFrom = 1024 * 1024;
constexpr unsigned kMaxRanges = 4;

// A comma between two objects of one array, the first at or after `from` and before `end`: "}", ",", "{"
// with nothing but white space between them. 0 when there is none.
std::size_t object_seam(const char* d, std::size_t from, std::size_t end) {
  for (std::size_t at = from; at < end;) {
    const void* comma = std::memchr(d + at, ',', end - at);
    if (comma == nullptr) return 0;
    const std::size_t c = static_cast<std::size_t>(static_cast<const char*>(comma) - d);
    std::size_t before = c;
    while (before > from && is_white_space(d[before - 1])) --before;
    std::size_t after = c + 1;
    while (after < end && is_white_space(d[after])) ++after;
    if (before > from && d[before - 1] == '}' && after < end && d[after] == '{') return c;
    at = c + 1;
  }
  return 0;
}

// The manifest T = A "[" E "]" B, whose files E are read in ranges by several threads at once. The frame
// A "[]" B is read as a whole manifest whose files are that empty array, and E, cut at commas into ranges,
// as one array of records per range: "[" + range + "]". When the frame is valid with its files there and
// every range is a valid array of at least one record, T is valid, and its files are those of the ranges
// in order (an array's content may be replaced by any other valid element list). Where the files stand
// and where E is cut are only guessed, from the usual layout ({... "files": [...]} with the files last,
// records as objects); a wrong guess makes some part unreadable and the manifest is read whole instead.
std::optional<GameManifest> read_in_ranges(char* d, std::size_t size) {
  const std::string_view text(d, size);
  const std::size_t key = text.find("\"files\"");
  if (key == std::string_view::npos) return std::nullopt;
  std::size_t open = key + 7;
  while (open < size && is_white_space(d[open])) ++open;
  if (open >= size || d[open] != ':') return std::nullopt;
  ++open;
  while (open < size && is_white_space(d[open])) ++open;
  if (open >= size || d[open] != '[') return std::nullopt;
  std::size_t close = size;
  while (close > 0 && is_white_space(d[close - 1])) --close;
  if (close == 0 || d[close - 1] != '}') return std::nullopt;
  --close;
  while (close > 0 && is_white_space(d[close - 1])) --close;
  if (close == 0 || d[close - 1] != ']') return std::nullopt;
  --close;  // the "]" of the files
  if (close <= open) return std::nullopt;

  // The ranges: [open, cut1), [cut1, cut2), ..., [cutN, close]; each cut is a comma.
  const unsigned ranges = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxRanges);
  std::vector<std::size_t> cuts;
  for (unsigned r = 1; r < ranges; ++r) {
    const std::size_t from = std::max(open + (close - open) / ranges * r, cuts.empty() ? open + 1 : cuts.back() + 1);
    const std::size_t cut = object_seam(d, from, close);
    if (cut == 0) break;
    cuts.push_back(cut);
  }
  if (cuts.empty()) return std::nullopt;

  // The frame, with the files' "[" at the same offset as in the text.
  std::string frame;
  frame.reserve(open + 1 + (size - close) + kPadding);
  frame.append(d, open + 1);
  frame.append(d + close, size - close);
  const std::size_t frame_size = frame.size();
  frame.append(kPadding, ' ');
  std::optional<GameManifest> manifest = read_whole(std::string_view(frame.data(), frame_size), frame.data() + open);
  if (!manifest) return std::nullopt;

  // Each range but the first begins with "[" in the place of its cut, and each but the last ends with "]"
  // in the place of the next cut. Where white space follows a cut, the "]" takes the comma's place and the
  // "[" that of the blank, and the range is read where it stands; otherwise it is copied.
  std::vector<std::size_t> begins{open};
  std::vector<bool> in_place{true};
  for (std::size_t cut : cuts) {
    const bool blank = is_white_space(d[cut + 1]);
    begins.push_back(blank ? cut + 1 : cut);
    in_place.push_back(blank);
  }
  // The ranges' lists are made here, large enough for the records that their bytes can hold, so that the
  // threads fill them without growing them and their memory goes back to the system when they are freed.
  std::vector<std::vector<ManifestFile>> files(begins.size());
  for (std::size_t r = 0; r < begins.size(); ++r) {
    const std::size_t end = r + 1 < begins.size() ? begins[r + 1] : close;
    files[r].reserve((end - begins[r]) / kSmallestEntry + 1);
  }
  std::vector<char> read(begins.size(), false);
  const std::string saved_blanks = [&] {
    std::string blanks;
    for (std::size_t r = 1; r < begins.size(); ++r) blanks += d[begins[r]];
    return blanks;
  }();
  for (std::size_t r = 1; r < begins.size(); ++r) {
    if (in_place[r]) {
      d[cuts[r - 1]] = ']';
      d[begins[r]] = '[';
    } else {
      d[cuts[r - 1]] = '[';
    }
  }
  {
    const auto run = [&](std::size_t r) {
      const std::size_t begin = begins[r];
      const bool last = r + 1 == begins.size();
      try {
        if (last || in_place[r + 1]) {
          const std::size_t end = last ? close + 1 : cuts[r] + 1;  // through the "]"
          read[r] = read_files(std::string_view(d + begin, end - begin), files[r]);
        } else {
          std::string piece;
          const std::size_t end = cuts[r];
          piece.reserve(end - begin + 1 + kPadding);
          piece.append(d + begin, end - begin);
          piece += ']';
          const std::size_t piece_size = piece.size();
          piece.append(kPadding, ' ');
          read[r] = read_files(std::string_view(piece.data(), piece_size), files[r]);
        }
      } catch (const std::bad_alloc&) {
        read[r] = false;
      }
    };
    std::vector<std::jthread> threads;
    for (std::size_t r = 1; r < begins.size(); ++r) {
      try {
        threads.emplace_back(run, r);
      } catch (const std::system_error&) {
        run(r);
      }
    }
    run(0);
  }
  for (std::size_t r = 1; r < begins.size(); ++r) d[begins[r]] = saved_blanks[r - 1];
  for (std::size_t cut : cuts) d[cut] = ',';
  if (std::find(read.begin(), read.end(), false) != read.end()) return std::nullopt;

  std::size_t count = 0;
  for (const auto& range : files) count += range.size();
  manifest->files.reserve(count);
  for (auto& range : files) {
    std::move(range.begin(), range.end(), std::back_inserter(manifest->files));
    range = {};
  }
  return manifest;
}

}  // namespace

std::optional<GameManifest> read_game_manifest(std::string_view bytes) { return read_whole(bytes); }

std::optional<GameManifest> read_game_manifest(char* bytes, std::size_t size) {
  if (size >= kRangesFrom) {
    if (auto manifest = read_in_ranges(bytes, size)) return manifest;
  }
  return read_whole(std::string_view(bytes, size));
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
