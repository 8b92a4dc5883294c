// The self-updater's feed reader, for a launcher of version 1.0.5: any input gives an update, nothing, or
// a failure text in valid UTF-8. What it gives obeys the reader's rules, checked here on a second reading
// of the document by nlohmann's own parser: an update offers a version newer than the running one, with
// texts in valid UTF-8, an HTTPS package address, an RFC 3339 date when there is one, and the signature
// bytes whose standard Base64 is the feed's text; nothing is given only for a version that is not newer.
// An accepted document reads the same after passing through the other parser.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <regex>

#include "framework/plugins/updater/feed.hpp"
#include "fuzz/base64.hpp"
#include "fuzz/fuzz_support.hpp"

using fuzz::base64;
using launcher::compare_versions;
using launcher::parse_version;
using launcher::Version;
using launcher::framework::updater::kPlatformKey;
using launcher::framework::updater::read_feed;
using launcher::framework::updater::Update;

namespace {

const Version& current() {
  static const Version v = parse_version("1.0.5").value();
  return v;
}

bool https(const std::string& url) {
  if (url.size() < 6) return false;
  std::string scheme = url.substr(0, 6);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "https:";
}

bool rfc3339(const std::string& text) {
  static const std::regex form(R"(\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2}))");
  return std::regex_match(text, form);
}

bool same(const std::optional<Update>& a, const std::optional<Update>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->version == b->version && a->notes == b->notes && a->pub_date == b->pub_date && a->url == b->url &&
                a->signature == b->signature);
}

const nlohmann::json& member(const nlohmann::json& object, std::string_view name) {
  fuzz::require(object.is_object(), "what an update is read from is an object");
  const auto it = object.find(name);
  fuzz::require(it != object.end(), "what an update is read from is in the document");
  return *it;
}

void check_update(const Update& u, const nlohmann::json& document) {
  for (const auto* text : {&u.version, &u.url})
    fuzz::require(fuzz::valid_utf8(*text), "the version and the address are valid UTF-8");
  for (const auto* text : {&u.notes, &u.pub_date})
    fuzz::require(!*text || fuzz::valid_utf8(**text), "the notes and the date are valid UTF-8");

  fuzz::require(member(document, "version") == u.version, "the version is the feed's");
  const auto version = parse_version(u.version);
  fuzz::require(version && compare_versions(version.value(), current()) > 0, "an offered version is newer");
  fuzz::require(https(u.url), "the package address is an HTTPS address");
  fuzz::require(!u.pub_date || rfc3339(*u.pub_date), "a date is in RFC 3339 form");

  const bool listed = document.contains("platforms");
  const auto& package = listed ? member(member(document, "platforms"), kPlatformKey) : document;
  fuzz::require(!listed || !document.contains("url"), "one form of package description only");
  fuzz::require(member(package, "url") == u.url, "the address is the feed's");
  fuzz::require(member(package, "signature") == base64(u.signature),
                "the feed's signature text is the standard Base64 of the signature bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (sodium_init() < 0) std::abort();
  const std::string_view bytes = fuzz::bytes_of(data, size);
  const auto read = read_feed(bytes, current());
  if (!read) {
    fuzz::require(fuzz::valid_utf8(read.error()), "a failure text is valid UTF-8");
    fuzz::require(read.error().starts_with("the update feed "), "a failure text names the update feed");
    return 0;
  }

  const auto document = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  fuzz::require(!document.is_discarded() && document.is_object(), "an accepted feed is a JSON object");
  if (read.value()) {
    check_update(*read.value(), document);
  } else {
    const auto it = document.find("version");
    fuzz::require(it != document.end() && it->is_string(), "a feed without an offer has a version");
    const auto version = parse_version(it->get<std::string>());
    fuzz::require(version && compare_versions(version.value(), current()) <= 0, "no offer only for no newer version");
  }

  const auto again = fuzz::reformatted(bytes);
  fuzz::require(again.has_value(), "an accepted feed reformats");
  const auto reread = read_feed(*again, current());
  fuzz::require(reread && same(reread.value(), read.value()), "the feed reads the same after reformatting");
  return 0;
}
