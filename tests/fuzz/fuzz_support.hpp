#pragma once
// Shared pieces of the fuzz targets: the property check, a strict UTF-8 test, padded texts for the simdjson
// readers, the nesting a JSON text reaches, and the two ends of an entry decoder fed from the fuzzer's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "launcher/update/archive/entry_stream.hpp"

namespace fuzz {

// Ends the run when a property does not hold, so that libFuzzer keeps the input as a crash (its stack
// trace shows the check).
inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::fflush(stderr);
  std::abort();
}

inline std::string_view bytes_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Valid UTF-8 as RFC 3629 has it (no surrogates, nothing above U+10FFFF, no overlong forms): what the
// JSON writer accepts in a string.
inline bool valid_utf8(std::string_view text) {
  try {
    (void)nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

// The input passed through an independent JSON parser and written back compactly: other white space,
// number spellings and string escapes, the same values. None when that parser refuses it.
inline std::optional<std::string> reformatted(std::string_view json_text) {
  auto value = nlohmann::ordered_json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

// What follows a text handed to the simdjson readers, whose padding may hold anything: blanks, and the
// bytes that would close a record or an array if a reader looked past the end.
inline constexpr std::string_view kPaddings[] = {" ", "}],\":"};

// `text` followed by `length` bytes of `pattern`, repeated.
inline std::string padded(std::string_view text, std::string_view pattern, std::size_t length) {
  std::string out;
  out.reserve(text.size() + length);
  out.append(text);
  for (std::size_t i = 0; i < length; ++i) out += pattern[i % pattern.size()];
  return out;
}

// The deepest nesting of arrays and objects, the outermost counted, that reading `text` reaches before it
// ends or fails, as nlohmann's callback reader reports it: a reader of its own, apart from the bounded one
// under test. It keeps nothing, so a deep text costs no deep value.
inline std::size_t nesting_reached(std::string_view text) {
  using json = nlohmann::json;
  std::size_t deepest = 0;
  auto keep_nothing = [&deepest](int depth, json::parse_event_t event, json&) {
    if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) {
      deepest = std::max(deepest, static_cast<std::size_t>(depth) + 1);
    }
    return false;
  };
  (void)json::parse(text, keep_nothing, /*allow_exceptions=*/false);
  return deepest;
}

// Hands out a byte string in pieces whose sizes follow from `plan`: 0 gives it whole; other values give
// pieces of 1 to a few thousand bytes, each drawn from a small generator seeded by the plan.
class PlannedChunks final : public launcher::update::ChunkSource {
 public:
  PlannedChunks(std::string_view data, std::uint8_t plan) : data_(data), plan_(plan), state_(plan * 2654435761u + 1) {}

  launcher::Result<std::span<const unsigned char>> next() override {
    std::size_t n = data_.size() - pos_;
    if (plan_ != 0) {
      static constexpr std::size_t kLongest[] = {1, 2, 3, 8, 17, 64, 511, 4096};
      state_ = state_ * 1103515245u + 12345u;
      n = std::min<std::size_t>(n, 1 + (state_ >> 8) % kLongest[plan_ & 7u]);
    }
    std::span<const unsigned char> out(reinterpret_cast<const unsigned char*>(data_.data()) + pos_, n);
    pos_ += n;
    return out;
  }

 private:
  std::string_view data_;
  std::uint8_t plan_;
  std::uint32_t state_;
  std::size_t pos_ = 0;
};

// Collects the decoded bytes up to a budget; past it the write fails with `kOverBudget`, so that a small
// input that decodes to gigabytes costs no more than the budget.
inline constexpr std::string_view kOverBudget = "fuzz output budget exceeded";

class Collect final : public launcher::update::ChunkSink {
 public:
  explicit Collect(std::size_t budget) : budget_(budget) {}
  launcher::Status write(std::span<const unsigned char> bytes) override {
    if (bytes.size() > budget_ - out.size()) {
      over_budget = true;
      return launcher::Fail(std::string(kOverBudget));
    }
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
  }
  std::string out;
  bool over_budget = false;

 private:
  std::size_t budget_;
};

}  // namespace fuzz
