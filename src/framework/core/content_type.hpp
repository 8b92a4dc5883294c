#pragma once
// The content type a page file is served with, chosen by its extension.
#include <string_view>

namespace launcher::framework {

// By the extension of the last part of `path`; "application/octet-stream" for any other.
std::string_view content_type_for(std::string_view path);

}  // namespace launcher::framework
