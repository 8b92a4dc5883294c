// The embedded page's server: a custom-scheme handler that answers from the application's asset lookup.
// The scheme's responses are not decoded by Content-Encoding, so the lookup hands over plain bytes.
#include "framework/platform/gtk/gtk_page_scheme.hpp"

#include <libsoup/soup.h>

#include <cstring>
#include <optional>
#include <string>

#include "framework/core/content_type.hpp"
#include "framework/platform/gtk/gobject_ptr.hpp"
#include "framework/platform/native_window.hpp"

namespace launcher::framework::platform {

namespace {

// Finishes with a 404 whose body is the fixed text. `sizeof kNotFound - 1` leaves out the
// terminating NUL: "not found" has 9 characters and sizeof gives 10.
void finish_not_found(WebKitURISchemeRequest* request) {
  static constexpr char kNotFound[] = "not found";
  // The text is static, so the stream can read it after this returns, and no free function is
  // needed.
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(kNotFound, sizeof kNotFound - 1, nullptr));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), sizeof kNotFound - 1));
  webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_with(WebKitURISchemeRequest* request, const std::string& body, const std::string& content_type) {
  // The body is copied into the GBytes, so the stream does not depend on the caller's string after
  // this returns.
  BytesPtr bytes(g_bytes_new(body.data(), body.size()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  // fetch() reads the type from the headers, not from the response's content type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
  // Allows fetch() from the page's own origin to read the response.
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", kPageOrigin);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers over
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Called by WebKit: every request is finished exactly once, and nothing escapes.
void serve_page_file(WebKitURISchemeRequest* request, gpointer data) noexcept {
  std::optional<std::string> body;
  std::string content_type;
  try {
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A null path, an empty path and "/" all count as the root, which maps to "/index.html".
    const bool root = !path || !*path || std::strcmp(path, "/") == 0;
    const std::string key(root ? "/index.html" : path);
    // `data` is the AssetLookup that register_page_scheme put on the heap. An empty optional means
    // there is no asset for the key.
    body = (*static_cast<const AssetLookup*>(data))(key);
    // The type comes from the key's extension, so the root is typed as ".html".
    content_type = content_type_for(key);
  } catch (...) {
    body.reset();  // answered as not found
  }
  // Only one of the two finish calls runs, so each request is finished once.
  if (body) {
    finish_with(request, *body, content_type);
  } else {
    finish_not_found(request);
  }
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, AssetLookup assets) {
  // The lookup is moved to the heap for WebKit to hold, and the destroy notify deletes it when
  // WebKit drops the scheme's data.
  webkit_web_context_register_uri_scheme(context, kPageScheme, &serve_page_file, new AssetLookup(std::move(assets)),
                                         [](gpointer data) { delete static_cast<AssetLookup*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // CORS-enabled and secure, so the page's own requests on this scheme are handled like those on a
  // secure origin rather than refused.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
}

bool is_local_page_uri(const char* uri, std::string_view dev_server_url) {
  if (!uri) return false;
  const std::string_view u(uri);
  const std::string origin = std::string(kPageOrigin) + "/";
  if (u.substr(0, origin.size()) == origin) return true;
  return !dev_server_url.empty() && u.substr(0, dev_server_url.size()) == dev_server_url;
}

}  // namespace launcher::framework::platform
