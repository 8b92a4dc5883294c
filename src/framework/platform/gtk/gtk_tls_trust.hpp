#pragma once
// Trust of the web view beyond the system's certificate authorities.
#include <webkit2/webkit2.h>

#include "framework/core/app_context.hpp"

namespace launcher::framework::platform {

// The web view trusts only the system's authorities. With both files of `trust` set, it is told to
// accept the one server certificate for the host of trust.server_url, once that certificate has been
// checked against trust.ca_file; without them nothing changes. Failures are reported on standard error.
void trust_test_server(WebKitWebContext* context, const TlsTrust& trust);

}  // namespace launcher::framework::platform
