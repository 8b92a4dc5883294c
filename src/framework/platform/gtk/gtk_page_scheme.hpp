#pragma once
// The embedded page on the web view's own URI scheme (kPageScheme, host "localhost").
#include <webkit2/webkit2.h>

#include <string_view>

#include "framework/core/app_context.hpp"

namespace launcher::framework::platform {

// Serves every request on kPageScheme in `context` from `assets`: the path is the asset's key ("/" and
// an empty path ask for "/index.html"), with the content type of its extension; a key without an asset
// gets 404. The scheme is secure and CORS-enabled.
void register_page_scheme(WebKitWebContext* context, AssetLookup assets);

// Whether `uri` shows the application's own page: the embedded one, or the development server's when
// `dev_server_url` is not empty.
bool is_local_page_uri(const char* uri, std::string_view dev_server_url);

}  // namespace launcher::framework::platform
