/*
 * Parses a JSON text with nlohmann's SAX parser and routes each event to a tree of receivers. A
 * Value takes exactly one JSON value, and a Container, handed back by Value::object or
 * Value::array, gives the receiver for each key or element and judges the container once it
 * closes. Handler keeps the stack of open containers: each scalar or opening event first finds its
 * receiver, and a null receiver or a false answer stops the parse. The leaf receivers write
 * through references, so their targets must outlive the parse.
 */
#include "launcher/update/records/strict_json.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "base/utf8_text.hpp"

namespace launcher::update::strict_json {

namespace {

// Takes any value, of any shape, without looking at it.
class Skip final : public Value, public Container {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool integer(std::int64_t) override { return true; }
  bool unsigned_integer(std::uint64_t) override { return true; }
  bool floating(double) override { return true; }
  bool string(std::string&) override { return true; }
  // A nested object or array gets a fresh Skip whose end always accepts, and key and element hand
  // back this same Skip, so a skipped value of any depth is swallowed whole.
  std::unique_ptr<Container> object() override { return std::make_unique<Skip>(); }
  std::unique_ptr<Container> array() override { return std::make_unique<Skip>(); }
  Value* key(const std::string&) override { return this; }
  Value* element() override { return this; }
  bool end() override { return true; }
};

// Accepts only a string and moves the parser's buffer into the target; null and every other type
// fall to Value's refusing defaults.
class StringInto final : public Value {
 public:
  explicit StringInto(std::string& out) : out_(out) {}
  bool string(std::string& s) override {
    out_ = std::move(s);
    return true;
  }

 private:
  std::string& out_;
};

// A null resets the target to none, and a string sets it; any other type is refused.
class OptionalStringInto final : public Value {
 public:
  explicit OptionalStringInto(std::optional<std::string>& out) : out_(out) {}
  bool null() override {
    out_.reset();
    return true;
  }
  bool string(std::string& s) override {
    out_ = std::move(s);
    return true;
  }

 private:
  std::optional<std::string>& out_;
};

class BoolInto final : public Value {
 public:
  explicit BoolInto(bool& out) : out_(out) {}
  bool boolean(bool b) override {
    out_ = b;
    return true;
  }

 private:
  bool& out_;
};

// Only non-negative integer literals reach unsigned_integer; a float such as 1.0 or a negative
// literal is refused by the defaults, and a value above T's maximum (4294967296 for uint32_t) is
// refused rather than truncated.
template <class T>
class UnsignedInto final : public Value {
 public:
  explicit UnsignedInto(T& out) : out_(out) {}
  bool unsigned_integer(std::uint64_t v) override {
    if (v > std::numeric_limits<T>::max()) return false;
    out_ = static_cast<T>(v);
    return true;
  }

 private:
  T& out_;
};

// Non-negative literals arrive as unsigned and negative ones as signed, so each method checks only
// its own bound.
class I32Into final : public Value {
 public:
  explicit I32Into(std::int32_t& out) : out_(out) {}
  bool unsigned_integer(std::uint64_t v) override {
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return false;
    out_ = static_cast<std::int32_t>(v);
    return true;
  }
  // The parser hands "-0" over as a signed zero; like any other minus-zero it is no integer.
  bool integer(std::int64_t v) override {
    // For example, -5 is stored and -2147483649 is below the minimum and refused.
    if (v >= 0 || v < std::numeric_limits<std::int32_t>::min()) return false;
    out_ = static_cast<std::int32_t>(v);
    return true;
  }

 private:
  std::int32_t& out_;
};

class RecordObject final : public Container {
 public:
  RecordObject(Fields fields, std::function<bool()> finish)
      : fields_(std::move(fields)), present_(fields_.size(), false), finish_(std::move(finish)) {}
  // seen_ holds unknown keys as well, so a repeated unknown key is refused too; a known key marks
  // its field present and returns its receiver, and any other key goes to skip_.
  Value* key(const std::string& k) override {
    if (!seen_.insert(k).second) return nullptr;  // a key given twice
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].name == k) {
        present_[i] = true;
        return fields_[i].value.get();
      }
    }
    return &skip_;
  }
  // Only required fields must be present; an absent optional field leaves its target as it was.
  // finish runs only once every required field has arrived.
  bool end() override {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].required && !present_[i]) return false;
    }
    return !finish_ || finish_();
  }

 private:
  Fields fields_;
  std::vector<bool> present_;
  std::set<std::string, std::less<>> seen_;
  std::function<bool()> finish_;
  Skip skip_;
};

// The record as an array of its field values in declared order, all of them.
class RecordArray final : public Container {
 public:
  // Elements go to the fields in declared order; an element beyond the last field is refused at
  // once, and end refuses a short array, so a three-field record written as ["a","b"] fails when
  // it closes, optional fields included.
  RecordArray(Fields fields, std::function<bool()> finish) : fields_(std::move(fields)), finish_(std::move(finish)) {}
  Value* element() override {
    if (next_ >= fields_.size()) return nullptr;
    return fields_[next_++].value.get();
  }
  bool end() override { return next_ == fields_.size() && (!finish_ || finish_()); }

 private:
  Fields fields_;
  std::size_t next_ = 0;
  std::function<bool()> finish_;
};

// make_fields runs at every opening, so the receivers are bound when the record opens; a scalar or
// null is refused, so a record is always an object or an array.
class Record final : public Value {
 public:
  Record(std::function<Fields()> make_fields, std::function<bool()> finish)
      : make_fields_(std::move(make_fields)), finish_(std::move(finish)) {}
  std::unique_ptr<Container> object() override { return std::make_unique<RecordObject>(make_fields_(), finish_); }
  std::unique_ptr<Container> array() override { return std::make_unique<RecordArray>(make_fields_(), finish_); }

 private:
  std::function<Fields()> make_fields_;
  std::function<bool()> finish_;
};

// Each element gets a new receiver from make_element, which replaces the previous one in current_;
// end always accepts, so an empty array is taken.
class ArrayElements final : public Container {
 public:
  explicit ArrayElements(std::function<std::unique_ptr<Value>()> make_element)
      : make_element_(std::move(make_element)) {}
  Value* element() override {
    current_ = make_element_();
    return current_.get();
  }
  bool end() override { return true; }

 private:
  std::function<std::unique_ptr<Value>()> make_element_;
  std::unique_ptr<Value> current_;
};

// Anything but an array is refused by the defaults.
class ArrayOf final : public Value {
 public:
  explicit ArrayOf(std::function<std::unique_ptr<Value>()> make_element) : make_element_(std::move(make_element)) {}
  std::unique_ptr<Container> array() override { return std::make_unique<ArrayElements>(make_element_); }

 private:
  std::function<std::unique_ptr<Value>()> make_element_;
};

constexpr const char* kBrokenRule = "the JSON value does not match the expected record";

// Feeds nlohmann's SAX events to the receivers. Any refusal stops the parse.
class Handler {
 public:
  using json = nlohmann::json;
  explicit Handler(Value& root) : root_(root) {}

  // Every value event first finds its receiver through next(); a missing receiver or a refusal
  // returns false and stops the parse.
  bool null() { return next() && next_->null(); }
  bool boolean(bool b) { return next() && next_->boolean(b); }
  bool number_integer(json::number_integer_t v) { return next() && next_->integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return next() && next_->unsigned_integer(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return next() && next_->floating(v); }
  bool string(json::string_t& s) { return next() && next_->string(s); }
  // Binary values cannot occur in JSON text; refused.
  bool binary(json::binary_t&) { return false; }
  // When next() fails, open receives nullptr and only records the rule text.
  bool start_object(std::size_t) { return open(next() ? next_->object() : nullptr); }
  bool start_array(std::size_t) { return open(next() ? next_->array() : nullptr); }
  // Keys come only inside objects, so the top of the stack is the object being read; its receiver
  // waits in pending_ for the value event that follows.
  bool key(json::string_t& k) {
    pending_ = stack_.back()->key(k);
    return pending_ != nullptr;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // The parser's description ends with the last bytes that it read, which may stop inside a character or
  // be no UTF-8 at all: the text goes out as valid UTF-8.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = valid_utf8_text(e.what());
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // Finds the receiver of the value that comes next: the root, the value of the last key, or the next
  // element of the open array.
  bool next() {
    // The root takes only one value; a second top-level value is refused.
    if (stack_.empty()) {
      if (root_used_) return false;
      root_used_ = true;
      next_ = &root_;
    } else if (pending_ != nullptr) {
      next_ = pending_;
      pending_ = nullptr;
    } else {
      // Inside an object pending_ is always set by the preceding key, so this branch is reached
      // only for arrays.
      next_ = stack_.back()->element();
    }
    if (next_ == nullptr) error_ = kBrokenRule;
    return next_ != nullptr;
  }
  bool open(std::unique_ptr<Container> c) {
    if (!c) {
      error_ = kBrokenRule;
      return false;
    }
    stack_.push_back(std::move(c));
    return true;
  }
  bool close() {
    // end runs before the pop, so the container judges itself before it is destroyed.
    bool ok = stack_.back()->end();
    stack_.pop_back();
    if (!ok) error_ = kBrokenRule;
    return ok;
  }

  Value& root_;
  bool root_used_ = false;
  Value* next_ = nullptr;
  Value* pending_ = nullptr;
  std::vector<std::unique_ptr<Container>> stack_;
  // Receiver methods refuse without setting any text, so this default is the failure text for
  // every refusal that is not a syntax error.
  std::string error_ = kBrokenRule;
};

}  // namespace

std::unique_ptr<Value> string_into(std::string& out) { return std::make_unique<StringInto>(out); }
std::unique_ptr<Value> optional_string_into(std::optional<std::string>& out) {
  return std::make_unique<OptionalStringInto>(out);
}
std::unique_ptr<Value> bool_into(bool& out) { return std::make_unique<BoolInto>(out); }
std::unique_ptr<Value> u64_into(std::uint64_t& out) { return std::make_unique<UnsignedInto<std::uint64_t>>(out); }
std::unique_ptr<Value> u32_into(std::uint32_t& out) { return std::make_unique<UnsignedInto<std::uint32_t>>(out); }
std::unique_ptr<Value> i32_into(std::int32_t& out) { return std::make_unique<I32Into>(out); }

std::unique_ptr<Value> record(std::function<Fields()> make_fields, std::function<bool()> finish) {
  return std::make_unique<Record>(std::move(make_fields), std::move(finish));
}

std::unique_ptr<Value> array_of(std::function<std::unique_ptr<Value>()> make_element) {
  return std::make_unique<ArrayOf>(std::move(make_element));
}

Status parse(std::string_view bytes, Value& root) {
  // The parser would skip a byte-order mark; here it is no white space and so no JSON.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return Fail("a byte-order mark is not allowed before the JSON value");
  // The parser takes a NUL byte for the end of its input; valid JSON never holds a raw NUL.
  if (bytes.find('\0') != std::string_view::npos) return Fail("a NUL byte is not allowed in JSON text");
  Handler handler(root);
  // strict makes the parser refuse anything but white space after the value, and with
  // ignore_comments false a comment is a syntax error.
  bool ok = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &handler, nlohmann::json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return Fail(handler.error());
  return {};
}

}  // namespace launcher::update::strict_json
