#include "framework/core/bounded_json.hpp"

namespace launcher::framework {

namespace {

using nlohmann::json;

// nlohmann's own value builder behind a nesting counter. Returning false from a handler ends the reading
// at once, so a container past the limit is never built and the rest of the text is not read.
class BoundedBuilder {
 public:
  explicit BoundedBuilder(json& root) : builder_(root, /*allow_exceptions_=*/false) {}

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return builder_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    return builder_.number_float(value, text);
  }
  bool string(json::string_t& value) { return builder_.string(value); }
  bool binary(json::binary_t& value) { return builder_.binary(value); }
  bool start_object(std::size_t size) { return enter() && builder_.start_object(size); }
  bool key(json::string_t& name) { return builder_.key(name); }
  bool end_object() {
    --depth_;
    return builder_.end_object();
  }
  bool start_array(std::size_t size) { return enter() && builder_.start_array(size); }
  bool end_array() {
    --depth_;
    return builder_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& token, const json::exception& error) {
    return builder_.parse_error(position, token, error);
  }

  bool too_deep() const { return too_deep_; }

 private:
  bool enter() {
    if (depth_ == kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<json> builder_;
  std::size_t depth_ = 0;  // the containers open now
  bool too_deep_ = false;
};

}  // namespace

Result<nlohmann::json, JsonRefusal> parse_bounded_json(std::string_view text) {
  json value;
  BoundedBuilder builder(value);
  if (!json::sax_parse(text, &builder, json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false)) {
    return Fail<JsonRefusal>(builder.too_deep() ? JsonRefusal::kTooDeep : JsonRefusal::kNotJson);
  }
  return value;
}

std::string too_deep_text() { return "nests deeper than " + std::to_string(kMaxJsonDepth) + " levels"; }

}  // namespace launcher::framework
