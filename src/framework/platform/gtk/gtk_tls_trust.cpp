// A test server's certificate, issued by a certificate authority of the build's own, accepted by the web
// view for that server's one host. Builds without the two files trust the system's authorities alone.
#include "framework/platform/gtk/gtk_tls_trust.hpp"

#include <cstdio>

#include "framework/platform/gtk/gobject_ptr.hpp"

namespace launcher::framework::platform {

void trust_test_server(WebKitWebContext* context, const TlsTrust& trust) {
  if (trust.server_cert_file.empty() || trust.ca_file.empty()) return;
  ErrorPtr server_error, authority_error;
  GObjectPtr<GTlsCertificate> server(
      g_tls_certificate_new_from_file(trust.server_cert_file.c_str(), server_error.out()));
  GObjectPtr<GTlsCertificate> authority(g_tls_certificate_new_from_file(trust.ca_file.c_str(), authority_error.out()));
  UriPtr api(g_uri_parse(trust.server_url.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!server || !authority || !api || !g_uri_get_host(api.get())) {
    std::fprintf(stderr, "web view: the test server's certificate is not trusted: %s\n",
                 server_error      ? server_error->message
                 : authority_error ? authority_error->message
                                   : "no API host");
    return;
  }
  if (g_tls_certificate_verify(server.get(), nullptr, authority.get()) != 0) {
    std::fprintf(stderr, "web view: %s was not issued by %s; not trusted\n", trust.server_cert_file.c_str(),
                 trust.ca_file.c_str());
    return;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, server.get(), g_uri_get_host(api.get()));
}

}  // namespace launcher::framework::platform
