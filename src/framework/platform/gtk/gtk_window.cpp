// GTK + WebKitGTK: the frameless, transparent main window, its web view, the page served from the embedded
// asset table on our own URI scheme, and the native end of the script message bridge.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "build_settings.hpp"
#include "framework/platform/app_platform.hpp"
#include "framework/platform/native_window.hpp"
#include "package/asset_table.hpp"

namespace launcher::framework::platform {

namespace {

constexpr const char* kMessageHandler = "ipc";

// Runs in the page's top frame before any of its own scripts. It tells the page the native path separator
// and is the drag region: a left-button press whose target itself carries `data-drag-region` moves the
// window (a double press toggles maximisation) and never reaches the page's own listeners.
std::string document_start_script() {
  const std::string separator = nlohmann::json(path_separator()).dump();
  return "(() => {\n"
         "  window.__LAUNCHER_OS__ = Object.freeze({ pathSep: " +
         separator +
         " });\n"
         "  const call = (cmd) => {\n"
         "    const ipc = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;\n"
         "    if (ipc) ipc.postMessage(JSON.stringify({ cmd, args: {} })).catch(() => {});\n"
         "  };\n"
         "  window.addEventListener('mousedown', (event) => {\n"
         "    const target = event.target;\n"
         "    if (event.button !== 0 || !(target instanceof Element) || !target.hasAttribute('data-drag-region')) "
         "return;\n"
         "    event.preventDefault();\n"
         "    event.stopPropagation();\n"
         "    event.stopImmediatePropagation();\n"
         "    call(event.detail === 2 ? 'window|internal_toggle_maximize' : 'window|start_dragging');\n"
         "  }, true);\n"
         "})();\n";
}

struct EventFree {
  void operator()(GdkEvent* event) const { gdk_event_free(event); }
};

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

// Demo and test builds: the page's images and web font come from the test game server on the API's host,
// whose certificate the build's test certificate authority issued. The web view trusts only the system's
// authorities, so it is told to accept that one certificate for that host, once the certificate has been
// checked against the build's authority. Other builds have neither file and trust the system alone.
void trust_test_server(WebKitWebContext* context) {
  if (!*build_settings::kTestServerCertFile || !*build_settings::kExtraCaFile) return;
  GError* raw = nullptr;
  std::unique_ptr<GTlsCertificate, Unref> server(
      g_tls_certificate_new_from_file(build_settings::kTestServerCertFile, &raw));
  std::unique_ptr<GError, ErrorFree> server_error(raw);
  raw = nullptr;
  std::unique_ptr<GTlsCertificate, Unref> authority(
      g_tls_certificate_new_from_file(build_settings::kExtraCaFile, &raw));
  std::unique_ptr<GError, ErrorFree> authority_error(raw);
  std::unique_ptr<GUri, decltype(&g_uri_unref)> api(g_uri_parse(build_settings::kApiBaseUrl, G_URI_FLAGS_NONE, nullptr),
                                                    &g_uri_unref);
  if (!server || !authority || !api || !g_uri_get_host(api.get())) {
    std::fprintf(stderr, "web view: the test server's certificate is not trusted: %s\n",
                 server_error      ? server_error->message
                 : authority_error ? authority_error->message
                                   : "no API host");
    return;
  }
  if (g_tls_certificate_verify(server.get(), nullptr, authority.get()) != 0) {
    std::fprintf(stderr, "web view: %s was not issued by %s; not trusted\n", build_settings::kTestServerCertFile,
                 build_settings::kExtraCaFile);
    return;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, server.get(), g_uri_get_host(api.get()));
}

std::string user_folder(const char* base) { return std::string(base) + "/com.quorvel.launcher"; }

bool is_local_page_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  const std::string origin = std::string(kPageOrigin) + "/";
  if (u.substr(0, origin.size()) == origin) return true;
  if (build_settings::kDevServer) {
    std::string_view dev(build_settings::kDevUrl);
    return u.substr(0, dev.size()) == dev;
  }
  return false;
}

// Answers a bridge call on the main thread, whichever thread finished it.
class ScriptReply final : public Responder {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ScriptReply() override {
    // The last owner may be a worker thread: release the WebKit objects on the main thread.
    auto* reply = reply_;
    auto* context = context_;
    AppPlatform::post([reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  void resolve(std::string json) override {
    auto* reply = webkit_script_message_reply_ref(reply_);
    auto* context = JSC_CONTEXT(g_object_ref(context_));
    AppPlatform::post([reply, context, json = std::move(json)] {
      JSCValue* value = jsc_value_new_string(context, json.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  void reject(std::string text) override {
    auto* reply = webkit_script_message_reply_ref(reply_);
    AppPlatform::post([reply, text = std::move(text)] {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
      webkit_script_message_reply_unref(reply);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace

struct NativeWindow::Impl {
  std::string label;
  WebViewCallbacks callbacks;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  GdkPixbuf* icon = nullptr;
  bool automation = false;
  package::SemVer version;
  // The last left-button press on the web view, while it is held: a window move starts from it.
  std::unique_ptr<GdkEvent, EventFree> held_press;
  struct Shape {
    int width = -1, height = -1;
    bool maximized = false;
    bool operator==(const Shape&) const = default;
  } shape;

  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
      self->held_press.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    }
    return FALSE;  // the page sees the press as usual
  }

  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    if (event->button == GDK_BUTTON_PRIMARY) static_cast<Impl*>(data)->held_press.reset();
    return FALSE;
  }

  // Called from GTK's signals: nothing may escape into the toolkit.
  void report_shape() noexcept {
    if (!window) return;
    Shape now;
    gtk_window_get_size(GTK_WINDOW(window), &now.width, &now.height);
    now.maximized = gtk_window_is_maximized(GTK_WINDOW(window));
    if (now == shape) return;
    shape = now;
    try {
      if (callbacks.on_resized) callbacks.on_resized(now.width, now.height, now.maximized);
    } catch (...) {
      // The page misses this one change; the next one reports the whole shape again.
    }
  }

  static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer data) { static_cast<Impl*>(data)->report_shape(); }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
    static_cast<Impl*>(data)->report_shape();
    return FALSE;
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto responder = std::make_shared<ScriptReply>(reply, jsc_value_get_context(value));
    std::string raw;
    if (jsc_value_is_string(value)) {
      gchar* text = jsc_value_to_string(value);
      raw = text ? text : "";
      g_free(text);
    } else {
      raw.assign(1, '\x01');  // not a string message: fails the bridge's parser
    }
    const bool local = is_local_page_uri(webkit_web_view_get_uri(self->view));
    if (self->callbacks.on_message) self->callbacks.on_message(std::move(raw), local, std::move(responder));
    return TRUE;
  }

  // Never navigates away from the embedded page; an outside address goes to the default browser.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_local_page_uri(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // about:blank and data: frames carry no remote code of their own; anything else is not shown here.
    if (uri && (std::strncmp(uri, "about:", 6) == 0)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (uri && self->callbacks.on_outside_navigation && webkit_navigation_action_is_user_gesture(action)) {
      self->callbacks.on_outside_navigation(uri);
    }
    return TRUE;
  }

  static void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const bool root = !path || !*path || std::strcmp(path, "/") == 0;
    const std::string key(root ? "/index.html" : path);
    const package::Asset* asset = package::find_asset(key);
    std::optional<std::string> body;
    if (asset) body = package::decompress_asset(*asset);
    if (!body) {
      static constexpr char kNotFound[] = "not found";
      GInputStream* stream = g_memory_input_stream_new_from_data(kNotFound, sizeof kNotFound - 1, nullptr);
      WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, sizeof kNotFound - 1);
      webkit_uri_scheme_response_set_status(response, 404, "Not Found");
      webkit_uri_scheme_response_set_content_type(response, "text/plain");
      webkit_uri_scheme_request_finish_with_response(request, response);
      g_object_unref(response);
      g_object_unref(stream);
      return;
    }
    const std::string content_type(package::content_type_for(key));
    auto* bytes = g_bytes_new(body->data(), body->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // fetch() reads the type from the headers, not from the response's content type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", kPageOrigin);
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Impl*>(data)->view;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "launcher");
    const package::SemVer& version = static_cast<Impl*>(data)->version;
    webkit_application_info_set_version(info, version.major, version.minor, version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Impl::on_automation_create_view), data);
  }

  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->window) gtk_widget_destroy(self->window);
  }

  static void on_window_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->window = nullptr;
    self->view = nullptr;
  }
};

NativeWindow::NativeWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

NativeWindow::~NativeWindow() {
  if (impl_->window) gtk_widget_destroy(impl_->window);
  if (impl_->icon) g_object_unref(impl_->icon);
  if (impl_->context) g_object_unref(impl_->context);
}

Result<std::unique_ptr<NativeWindow>> NativeWindow::create(AppPlatform& platform, const package::AppContext& ctx,
                                                           WebViewCallbacks callbacks) {
  if (ctx.config.windows.empty()) return Fail("the configuration has no window");
  const package::WindowConfig& config = ctx.config.windows.front();
  auto impl = std::make_unique<Impl>();
  impl->label = config.label;
  impl->callbacks = std::move(callbacks);
  impl->version = ctx.package.version;
  impl->automation = build_settings::kAutomation && std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;

  // The web view's data lives in the application's own folders, not under the program's name.
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", user_folder(g_get_user_data_dir()).c_str(),
                                      "base-cache-directory", user_folder(g_get_user_cache_dir()).c_str(), nullptr);
  impl->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  trust_test_server(impl->context);
  webkit_web_context_register_uri_scheme(impl->context, kPageScheme, &Impl::serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  if (impl->automation) {
    webkit_web_context_set_automation_allowed(impl->context, TRUE);
    g_signal_connect(impl->context, "automation-started", G_CALLBACK(&Impl::on_automation_started), impl.get());
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
  WebKitUserScript* start_script =
      webkit_user_script_new(document_start_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, start_script);
  webkit_user_script_unref(start_script);
  g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(&Impl::on_message), impl.get());

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, build_settings::kAutomation || build_settings::kDevServer);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            impl->automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(impl->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), impl.get());
  g_signal_connect(impl->view, "close", G_CALLBACK(&Impl::on_view_close), impl.get());
  g_signal_connect(impl->view, "button-press-event", G_CALLBACK(&Impl::on_button_press), impl.get());
  g_signal_connect(impl->view, "button-release-event", G_CALLBACK(&Impl::on_button_release), impl.get());

  GtkWidget* window = gtk_application_window_new(GTK_APPLICATION(platform.native_app()));
  impl->window = window;
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), config.skip_taskbar);
  gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top);
  gtk_window_set_deletable(GTK_WINDOW(window), config.closable);
  if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(impl->view, &clear);
  }
  const package::WindowIcon& icon = ctx.default_window_icon;
  if (!icon.rgba.empty()) {
    GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    impl->icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                           static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    g_bytes_unref(pixels);
    gtk_window_set_icon(GTK_WINDOW(window), impl->icon);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(&Impl::on_window_destroy), impl.get());
  g_signal_connect(window, "size-allocate", G_CALLBACK(&Impl::on_size_allocate), impl.get());
  // After GTK's own handler, which records the new state that gtk_window_is_maximized reads.
  g_signal_connect_after(window, "window-state-event", G_CALLBACK(&Impl::on_window_state), impl.get());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(impl->view));

  const std::string url =
      build_settings::kDevServer ? std::string(build_settings::kDevUrl) : std::string(kPageOrigin) + "/" + config.url;
  webkit_web_view_load_uri(impl->view, url.c_str());
  if (config.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (config.visible) gtk_widget_show_all(window);
  if (config.focus) gtk_window_present(GTK_WINDOW(window));
  return std::unique_ptr<NativeWindow>(new NativeWindow(std::move(impl)));
}

const std::string& NativeWindow::label() const { return impl_->label; }

void NativeWindow::evaluate_script(const std::string& script) {
  if (!impl_->view) return;
  webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void NativeWindow::minimize() {
  if (impl_->window) gtk_window_iconify(GTK_WINDOW(impl_->window));
}

bool NativeWindow::is_maximized() const { return impl_->window && gtk_window_is_maximized(GTK_WINDOW(impl_->window)); }

void NativeWindow::toggle_maximize() {
  if (!impl_->window) return;
  if (is_maximized()) {
    gtk_window_unmaximize(GTK_WINDOW(impl_->window));
  } else {
    gtk_window_maximize(GTK_WINDOW(impl_->window));
  }
}

void NativeWindow::close() {
  if (impl_->window) gtk_window_close(GTK_WINDOW(impl_->window));
}

bool NativeWindow::start_dragging() {
  if (!impl_->window || !impl_->held_press) return false;
  // The press that the page turned into this call: its button, place and time start the move, which the
  // window manager carries out (or GDK itself, without one) until the button is released.
  const GdkEventButton& press = impl_->held_press->button;
  gtk_window_begin_move_drag(GTK_WINDOW(impl_->window), static_cast<gint>(press.button),
                             static_cast<gint>(press.x_root), static_cast<gint>(press.y_root), press.time);
  impl_->held_press.reset();  // one move per press
  return true;
}

void* NativeWindow::toolkit_window() const { return impl_->window; }

}  // namespace launcher::framework::platform
