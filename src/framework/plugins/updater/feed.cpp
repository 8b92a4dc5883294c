/*
 * Turns the update feed text into the Update offered to the running launcher. A SAX handler builds
 * the JSON tree and refuses any key its object already holds. read_feed then checks each member's
 * type in turn and finds this platform's package, either in `platforms` or at the top level. It
 * compares versions, and only for a newer version does it require an HTTPS `url` and a strictly
 * Base64 `signature`, which it decodes to the signature file's bytes. is_rfc3339_date_time checks
 * `pub_date` character by character.
 */
#include "framework/plugins/updater/feed.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/utf8_text.hpp"
#include "framework/plugins/updater/minisign.hpp"

namespace launcher::framework::updater {

namespace {

using nlohmann::json;

// Builds the document like nlohmann's own reader, but refuses a key that its object already holds.
class StrictDom {
 public:
  // The finished document: put stores the first value here, the one that arrives while no
  // container is open.
  json root;
  // The first refusal's text; read_feed reports it when sax_parse returns false.
  std::string error;

  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool value) { return put(value) != nullptr; }
  bool number_integer(json::number_integer_t value) { return put(value) != nullptr; }
  bool number_unsigned(json::number_unsigned_t value) { return put(value) != nullptr; }
  bool number_float(json::number_float_t value, const json::string_t&) { return put(value) != nullptr; }
  bool string(json::string_t& value) { return put(std::move(value)) != nullptr; }
  bool binary(json::binary_t&) {
    error = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) { return open(json::object()); }
  bool key(json::string_t& name) {
    // The open object is always the top of the stack, so only the same key in the same object is
    // refused: {"a":{"a":1}} passes, while {"a":1,"a":2} fails on the second "a".
    if (stack_.back()->contains(name)) {
      error = "the key `" + name + "` appears twice";
      return false;
    }
    key_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    return false;
  }

 private:
  // Places a value where the reader is: it becomes root at the top level, goes under the last key
  // inside an object, or is appended inside an array. It gives back where the value landed, so
  // that open can push that address.
  json* put(json value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    json& parent = *stack_.back();
    if (parent.is_object()) {
      // key() has already refused a name that is present, so this creates a new slot and never
      // overwrites an earlier value.
      json& slot = parent[key_];
      slot = std::move(value);
      return &slot;
    }
    parent.push_back(std::move(value));
    return &parent.back();
  }
  bool open(json container) {
    // The container is placed in its parent first, and then its address becomes the target of the
    // values that follow, until close pops it.
    stack_.push_back(put(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<json*> stack_;  // the containers being filled; elements of a map or a vector that is not
                              // appended to while they are open, so the pointers stay valid
  std::string key_;
};

// Every failure of reading carries this one prefix, which tells the feed's faults apart from the
// network's.
Fail<std::string> unreadable(const std::string& why) { return Fail("the update feed cannot be read: " + why); }

// An optional text member: absent gives nothing; present, it must be a text.
Result<std::optional<std::string>> optional_text(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) return std::optional<std::string>();
  if (!it->is_string()) return unreadable(std::string("`") + name + "` is not a text");
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_text(const json& object, const char* name, const std::string& where) {
  const auto it = object.find(name);
  if (it == object.end()) return unreadable(where + " has no `" + name + "`");
  if (!it->is_string()) return unreadable(where + ": `" + name + "` is not a text");
  return it->get<std::string>();
}

bool is_https_address(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  const bool https = std::string_view(scheme) == "https";
  curl_free(scheme);
  return https;
}

// The output holds 3 bytes per 4 characters plus slack: 100 characters give 78 bytes, more than
// the 75 at most decoded. The strict check runs first because libsodium accepts more than standard
// Base64, and the end check refuses text the decoder stopped before.
Result<std::string> decode_signature(const std::string& base64) {
  if (sodium_init() < 0) return Fail("libsodium could not be initialised");
  if (!is_standard_base64(base64)) return unreadable("the package's `signature` is not Base64");
  std::string out(base64.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), base64.data(), base64.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != base64.data() + base64.size()) {
    return unreadable("the package's `signature` is not Base64");
  }
  out.resize(length);
  return out;
}

// Reads exactly `count` decimal digits from `at`; "2025" at 0 with 4 gives 2025. The bounds test
// comes first so nothing past the text is read.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

// The fixed part "YYYY-MM-DDTHH:MM:SS" is 19 characters and a zone needs at least one more, so
// after the first four digits, texts under 20 are refused before t[4] through t[19] are indexed.
bool is_rfc3339_date_time(std::string_view t) {
  int year, month, day, hour, minute, second;
  if (!digits(t, 0, 4, year) || t.size() < 20 || t[4] != '-' || !digits(t, 5, 2, month) || t[7] != '-' ||
      !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't') || !digits(t, 11, 2, hour) || t[13] != ':' ||
      !digits(t, 14, 2, minute) || t[16] != ':' || !digits(t, 17, 2, second)) {
    return false;
  }
  // February is allowed 29 here and the non-leap 29th is refused below: 2000 is leap, 1900 is not.
  // Second 60 admits a leap second.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap) || hour > 23 ||
      minute > 59 || second > 60) {
    return false;
  }
  // An optional fraction needs at least one digit: "12:00:00.Z" fails.
  std::size_t at = 19;
  if (t[at] == '.') {
    const std::size_t first = ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    if (at == first) return false;
  }
  if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) return at + 1 == t.size();
  int offset_hour, offset_minute;
  // A numeric offset must be exactly six characters that end the text, such as "+03:00"; the
  // length is tested first, so the indexing after it stays in range.
  return at + 6 == t.size() && (t[at] == '+' || t[at] == '-') && digits(t, at + 1, 2, offset_hour) &&
         t[at + 3] == ':' && digits(t, at + 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

Result<std::optional<Update>> read_feed(std::string_view document, const Version& current, std::string_view platform) {
  StrictDom dom;
  // The last argument makes the parser require the whole input. The error can quote the document,
  // such as a duplicated key's name, and it passes through valid_utf8_text before it becomes part
  // of the message.
  if (!json::sax_parse(document, &dom, json::input_format_t::json, true)) return unreadable(valid_utf8_text(dom.error));
  const json& root = dom.root;
  if (!root.is_object()) return unreadable("it is not a JSON object");

  // The version, notes and date are checked before anything else, so a malformed document fails
  // even when it offers no update.
  auto version_text = required_text(root, "version", "the document");
  if (!version_text) return Fail(std::move(version_text.error()));
  auto version = parse_version(version_text.value());
  if (!version) return unreadable("`version` is " + version.error());
  auto notes = optional_text(root, "notes");
  if (!notes) return Fail(std::move(notes.error()));
  auto pub_date = optional_text(root, "pub_date");
  if (!pub_date) return Fail(std::move(pub_date.error()));
  if (pub_date.value() && !is_rfc3339_date_time(*pub_date.value())) {
    return unreadable("`pub_date` is not an RFC 3339 date and time");
  }

  // Where this platform's package is described: an entry of `platforms`, or the document itself.
  const bool listed = root.contains("platforms");
  if (listed && (root.contains("url") || root.contains("signature"))) {
    return unreadable("it has both `platforms` and a top-level `url` or `signature`");
  }
  const json* package = nullptr;
  std::string where = "the document";
  if (listed) {
    const json& platforms = root.at("platforms");
    if (!platforms.is_object()) return unreadable("`platforms` is not an object");
    // A missing entry is not yet a failure: the package stays null and matters only if the version
    // is newer.
    if (const auto it = platforms.find(platform); it != platforms.end()) {
      where = "the entry of " + std::string(platform);
      if (!it->is_object()) return unreadable(where + " is not an object");
      package = &*it;
    }
  } else {
    // A document with just one of the two passes here; the missing one fails in required_text, and
    // only for a newer version.
    if (!root.contains("url") && !root.contains("signature")) {
      return unreadable("it has neither `platforms` nor `url` and `signature`");
    }
    package = &root;
  }

  // An equal or older version, say 1.0.5 against a current 1.0.5, gives an empty optional before
  // any package is needed.
  if (compare_versions(version.value(), current) <= 0) return std::optional<Update>();
  if (!package) {
    return Fail("the update feed offers version " + version_text.value() + " without a package for " +
                std::string(platform));
  }
  auto url = required_text(*package, "url", where);
  if (!url) return Fail(std::move(url.error()));
  if (!is_https_address(url.value())) return unreadable("the package address is not an HTTPS address");
  auto signature_text = required_text(*package, "signature", where);
  if (!signature_text) return Fail(std::move(signature_text.error()));
  auto signature = decode_signature(signature_text.value());
  if (!signature) return Fail(std::move(signature.error()));

  // Members are moved out only after every check has passed.
  Update update;
  update.version = std::move(version_text.value());
  update.notes = std::move(notes.value());
  update.pub_date = std::move(pub_date.value());
  update.url = std::move(url.value());
  update.signature = std::move(signature.value());
  return std::optional<Update>(std::move(update));
}

}  // namespace launcher::framework::updater
