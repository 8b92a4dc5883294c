#pragma once
// The launcher's page-permission grant, resolved at build time.
#include <string>

#include "framework/core/grant.hpp"

namespace launcher::package {

// The launcher's grant: every framework command the page uses, for the window "main" and the local page
// only; the HTTP client may reach api_base_url (an HTTPS address ending in "/").
framework::ResolvedGrant build_grant(const std::string& api_base_url);

}  // namespace launcher::package
