#pragma once
// Strict record reading on top of nlohmann-json's SAX parser. A record is described by its fields; the
// reader matches keys exactly, skips unknown keys with their values, refuses duplicate keys, missing
// required fields, nulls where a value is required and values of another JSON type (integers only where
// an integer belongs, within the field's width), accepts a record written as an array of its field values,
// and refuses a byte-order mark and anything but white space after the top-level value.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace launcher::update::strict_json {

class Container;

// Receives exactly one JSON value. Every method refuses by default.
class Value {
 public:
  virtual ~Value() = default;
  virtual bool null() { return false; }
  virtual bool boolean(bool) { return false; }
  virtual bool integer(std::int64_t) { return false; }  // only ever a negative literal (or "-0")
  virtual bool unsigned_integer(std::uint64_t) { return false; }
  virtual bool floating(double) { return false; }
  virtual bool string(std::string&) { return false; }
  // nullptr refuses the container.
  virtual std::unique_ptr<Container> object() { return nullptr; }
  virtual std::unique_ptr<Container> array() { return nullptr; }
};

// An open object or array.
class Container {
 public:
  virtual ~Container() = default;
  // The receiver of the value of `key` (objects), or nullptr to refuse the key.
  virtual Value* key(const std::string&) { return nullptr; }
  // The receiver of the next element (arrays), or nullptr to refuse it.
  virtual Value* element() { return nullptr; }
  // The container has closed; false refuses it.
  virtual bool end() = 0;
};

// Value receivers for the field types.
std::unique_ptr<Value> string_into(std::string& out);
std::unique_ptr<Value> optional_string_into(std::optional<std::string>& out);  // null = none
std::unique_ptr<Value> bool_into(bool& out);
std::unique_ptr<Value> u64_into(std::uint64_t& out);
std::unique_ptr<Value> u32_into(std::uint32_t& out);
std::unique_ptr<Value> i32_into(std::int32_t& out);

struct Field {
  std::string_view name;
  bool required = true;
  std::unique_ptr<Value> value;
};
using Fields = std::vector<Field>;

// A record: `make_fields` binds the fields to their targets when the record opens; `finish` runs when it
// has closed complete and may refuse it.
std::unique_ptr<Value> record(std::function<Fields()> make_fields, std::function<bool()> finish = {});

// An array whose every element is read by the receiver that `make_element` gives for it.
std::unique_ptr<Value> array_of(std::function<std::unique_ptr<Value>()> make_element);

// Parses `bytes` as one JSON value into `root`. The failure text is the parser's description (made valid
// UTF-8 where the bytes that it quotes are not), or a short one of our own for a broken record rule.
Status parse(std::string_view bytes, Value& root);

}  // namespace launcher::update::strict_json
