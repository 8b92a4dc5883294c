/*
 * Maps a page file's path to a content type by looking up the extension of its last path segment
 * in a fixed table.
 */
#include "framework/core/content_type.hpp"

namespace launcher::framework {

std::string_view content_type_for(std::string_view path) {
  struct Entry {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Entry types[] = {
      {".html", "text/html"}, {".js", "text/javascript"},    {".css", "text/css"},     {".svg", "image/svg+xml"},
      {".png", "image/png"},  {".json", "application/json"}, {".woff2", "font/woff2"},
  };
  // With no '/', find_last_of gives npos and npos + 1 wraps to 0, so the whole path is the name.
  // "/assets/app.min.js" gives "app.min.js" and the extension ".js".
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos) {
    const std::string_view extension = name.substr(dot);
    for (const Entry& entry : types) {
      if (entry.extension == extension) {
        return entry.type;
      }
    }
  }
  return "application/octet-stream";
}

}  // namespace launcher::framework
