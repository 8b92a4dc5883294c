#pragma once
// Reads JSON text from outside the process (page messages, store files) into a value of bounded nesting.
//
// nlohmann's reader builds a value without recursion, but copying, comparing and writing a value recurse
// once per level of nesting: a value a hundred thousand levels deep overflows the stack of whatever touches
// it next. Outside text is therefore read under a nesting limit, and reading stops at the first array or
// object past it, before that container is built.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace launcher::framework {

// The most arrays and objects a value read from outside may nest, the outermost one counted: far above
// what the page sends (its deepest message, an HTTP request's headers, nests five levels).
inline constexpr std::size_t kMaxJsonDepth = 64;

enum class JsonRefusal {
  kNotJson,  // not one complete JSON text
  kTooDeep,  // nests deeper than kMaxJsonDepth
};

// Reads `text` as nlohmann::json::parse does by default (one value and nothing after it but white space,
// no comments), refusing it once an array or object would open past kMaxJsonDepth.
Result<nlohmann::json, JsonRefusal> parse_bounded_json(std::string_view text);

// "nests deeper than 64 levels": the end of a refusal text for kTooDeep.
std::string too_deep_text();

}  // namespace launcher::framework
