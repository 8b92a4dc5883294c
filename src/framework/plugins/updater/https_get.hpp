#pragma once
// The updater's way onto the network (net/transfer.hpp): a blocking GET of an address from the feed or the
// configuration, and the updater's wording of a failed one.
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "net/transfer.hpp"

namespace launcher::framework::updater {

// GETs `url`, parsed strictly (an address with a blank does not parse), into `sink`.
Result<net::Head, net::Error> https_get(const std::string& url, const net::Settings& settings, net::Sink& sink);

// The text of a failed GET: what the sink or a validator refused with, as it is; anything else after
// `prefix` (curl's description, "the answer is larger than N bytes", "the answer could not be taken").
std::string failure_text(std::string_view prefix, const net::Error& error, const net::Settings& settings);

}  // namespace launcher::framework::updater
