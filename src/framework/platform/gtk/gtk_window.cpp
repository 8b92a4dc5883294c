// GTK + WebKitGTK: the frameless, transparent main window and its web view, put together from the page's
// scheme (gtk_page_scheme), the bridge (gtk_bridge) and the test server's trust (gtk_tls_trust).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "framework/platform/app_platform.hpp"
#include "framework/platform/gtk/gobject_ptr.hpp"
#include "framework/platform/gtk/gtk_bridge.hpp"
#include "framework/platform/gtk/gtk_page_scheme.hpp"
#include "framework/platform/gtk/gtk_tls_trust.hpp"
#include "framework/platform/native_window.hpp"
#include "framework/platform/user_folder.hpp"

namespace launcher::framework::platform {

// Shared by every GTK signal handler below, which receive a raw pointer to it as user data. The
// address stays fixed because the unique_ptr is only moved, never reallocated.
struct NativeWindow::Impl {
  std::string label;
  WebViewCallbacks callbacks;
  // Set to null by on_window_destroy, and every use checks it first, so methods called after the
  // window is gone do nothing.
  GtkWidget* window = nullptr;    // destroyed with the NativeWindow, or earlier by the view's close
  WebKitWebView* view = nullptr;  // inside the window
  GObjectPtr<WebKitWebContext> context;
  GObjectPtr<GdkPixbuf> icon;
  std::string dev_server_url;  // empty unless the page comes from a development server
  // True only when automation was asked for and WEBKIT_INSPECTOR_SERVER is set.
  bool automation = false;
  Version version;
  // The last left-button press on the web view, while it is held: a window move starts from it.
  EventPtr held_press;
  // The last shape reported to on_resized. It starts at -1 by -1, so the first real size always
  // differs from it and is reported.
  struct Shape {
    int width = -1, height = -1;
    bool maximized = false;
    bool operator==(const Shape&) const = default;
  } shape;

  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
      // The event is copied because GTK's event lives only during the signal. Only a plain press
      // of type GDK_BUTTON_PRESS is kept, not the double-click types.
      self->held_press.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    }
    return FALSE;  // the page sees the press as usual
  }

  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    // After the release, start_dragging finds no press and returns false.
    if (event->button == GDK_BUTTON_PRIMARY) static_cast<Impl*>(data)->held_press.reset();
    return FALSE;
  }

  // Called from GTK's signals: nothing may escape into the toolkit.
  void report_shape() noexcept {
    if (!window) return;
    Shape now;
    gtk_window_get_size(GTK_WINDOW(window), &now.width, &now.height);
    now.maximized = gtk_window_is_maximized(GTK_WINDOW(window));
    // size-allocate fires on layout passes that change nothing. Two allocations at 800 by 600, for
    // example, produce only one on_resized call.
    if (now == shape) return;
    // Stored before the callback, so a callback that throws does not cause the same shape to be
    // reported again.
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

  // A page message with the view's address at the time: only the application's own page is local.
  void on_page_message(std::string raw, std::shared_ptr<Responder> responder) {
    // The address is read when the message arrives, so a message that comes while the view shows
    // any other address is passed on as not local.
    const bool local = view && is_local_page_uri(webkit_web_view_get_uri(view), dev_server_url);
    if (callbacks.on_message) callbacks.on_message(std::move(raw), local, std::move(responder));
  }

  // Never navigates away from the embedded page; an outside address goes to the default browser.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // Response decisions are left to WebKit's default handling.
      return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Only a navigation inside the view may load the local page. A new-window request, even for a
    // local address, falls through to being ignored.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_local_page_uri(uri, self->dev_server_url)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // about:blank and data: frames carry no remote code of their own; anything else is not shown here.
    if (uri && (std::strncmp(uri, "about:", 6) == 0)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // Only user gestures are handed on, so a script-driven navigation does not open anything
    // outside.
    if (uri && self->callbacks.on_outside_navigation && webkit_navigation_action_is_user_gesture(action)) {
      self->callbacks.on_outside_navigation(uri);
    }
    return TRUE;
  }

  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    // An automation session drives the existing view instead of getting a new one.
    return static_cast<Impl*>(data)->view;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    ApplicationInfoPtr info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), "launcher");
    const Version& version = static_cast<Impl*>(data)->version;
    webkit_application_info_set_version(info.get(), version.major, version.minor, version.patch);
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Impl::on_automation_create_view), data);
  }

  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // A close requested by the page destroys the window, and on_window_destroy then clears both
    // pointers.
    if (self->window) gtk_widget_destroy(self->window);
  }

  static void on_window_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->window = nullptr;
    // The view is a child of the window and goes with it.
    self->view = nullptr;
  }
};

NativeWindow::NativeWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

NativeWindow::~NativeWindow() {
  // Skipped when the window was already destroyed, so it is never destroyed twice.
  if (impl_->window) gtk_widget_destroy(impl_->window);
}

Result<std::unique_ptr<NativeWindow>> NativeWindow::create(AppPlatform& platform, const AppContext& ctx,
                                                           WebViewCallbacks callbacks) {
  // Only the first configured window is built.
  if (ctx.config.windows.empty()) return Fail("the configuration has no window");
  const WindowConfig& config = ctx.config.windows.front();
  auto impl = std::make_unique<Impl>();
  impl->label = config.label;
  impl->callbacks = std::move(callbacks);
  impl->version = ctx.package.version;
  if (ctx.web_view.dev_server) impl->dev_server_url = ctx.config.dev_url;
  impl->automation = ctx.web_view.automation && std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;

  // The web view's data lives in the application's own folders, not under the program's name.
  const auto data_folder = user_folder(UserFolder::data) / ctx.config.identifier;
  const auto cache_folder = user_folder(UserFolder::cache) / ctx.config.identifier;
  // The website data manager places the view's storage and caches under the application's
  // identifier.
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_folder.c_str(), "base-cache-directory", cache_folder.c_str(), nullptr));
  impl->context = GObjectPtr<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data.get()));
  // The certificate trust and the page scheme are set on the context before any view exists, so
  // the first load can already use them.
  trust_test_server(impl->context.get(), ctx.tls);
  register_page_scheme(impl->context.get(), ctx.assets);
  if (impl->automation) {
    webkit_web_context_set_automation_allowed(impl->context.get(), TRUE);
    g_signal_connect(impl->context.get(), "automation-started", G_CALLBACK(&Impl::on_automation_started), impl.get());
  }

  // The lambda keeps a raw pointer. It stays valid because the Impl moves with its unique_ptr into
  // the NativeWindow and the window is destroyed before it.
  Impl* self = impl.get();
  GObjectPtr<WebKitUserContentManager> content =
      bridge_content_manager([self](std::string raw, std::shared_ptr<Responder> responder) {
        self->on_page_message(std::move(raw), std::move(responder));
      });

  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  // The inspector is on only for automation or a development server.
  webkit_settings_set_enable_developer_extras(settings.get(), ctx.web_view.automation || ctx.web_view.dev_server);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);

  impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context.get(),
                                            "user-content-manager", content.get(), "settings", settings.get(),
                                            "is-controlled-by-automation", impl->automation ? TRUE : FALSE, nullptr));
  g_signal_connect(impl->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), impl.get());
  g_signal_connect(impl->view, "close", G_CALLBACK(&Impl::on_view_close), impl.get());
  g_signal_connect(impl->view, "button-press-event", G_CALLBACK(&Impl::on_button_press), impl.get());
  g_signal_connect(impl->view, "button-release-event", G_CALLBACK(&Impl::on_button_release), impl.get());

  GtkWidget* window = gtk_application_window_new(GTK_APPLICATION(platform.native_app()));
  impl->window = window;
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  // Zero-initialised, so the fields not named in GDK_HINT_MIN_SIZE carry no stray values.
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
    // Without an RGBA visual the window keeps the default visual, and only the page's background
    // is cleared.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(impl->view, &clear);
  }
  const WindowIcon& icon = ctx.default_window_icon;
  if (!icon.rgba.empty()) {
    // g_bytes_new_static does not copy, so the icon's rgba data must outlive the pixbuf. The
    // format is RGBA at 8 bits per channel, and the row stride is width times 4: a 32-pixel-wide
    // icon has 128 bytes per row.
    BytesPtr pixels(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
    impl->icon = GObjectPtr<GdkPixbuf>(
        gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
    gtk_window_set_icon(GTK_WINDOW(window), impl->icon.get());
  }
  g_signal_connect(window, "destroy", G_CALLBACK(&Impl::on_window_destroy), impl.get());
  g_signal_connect(window, "size-allocate", G_CALLBACK(&Impl::on_size_allocate), impl.get());
  // After GTK's own handler, which records the new state that gtk_window_is_maximized reads.
  g_signal_connect_after(window, "window-state-event", G_CALLBACK(&Impl::on_window_state), impl.get());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(impl->view));

  const std::string url = ctx.web_view.dev_server ? ctx.config.dev_url : std::string(kPageOrigin) + "/" + config.url;
  webkit_web_view_load_uri(impl->view, url.c_str());
  // Maximised before it is shown, so the window first appears already maximised.
  if (config.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (config.visible) gtk_widget_show_all(window);
  if (config.focus) gtk_window_present(GTK_WINDOW(window));
  // The constructor is private, so create is the only way to get a NativeWindow.
  return std::unique_ptr<NativeWindow>(new NativeWindow(std::move(impl)));
}

const std::string& NativeWindow::label() const { return impl_->label; }

void NativeWindow::evaluate_script(const std::string& script) {
  if (!impl_->view) return;
  // Fire and forget: no cancellable and no callback, so the result and any error are dropped.
  webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void NativeWindow::minimize() {
  if (impl_->window) gtk_window_iconify(GTK_WINDOW(impl_->window));
}

bool NativeWindow::is_maximized() const { return impl_->window && gtk_window_is_maximized(GTK_WINDOW(impl_->window)); }

void NativeWindow::toggle_maximize() {
  if (!impl_->window) return;
  // Reads the live maximised state rather than the cached shape.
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
  // Coordinates are root (screen) positions taken from the copied press, and they are truncated to
  // integers.
  gtk_window_begin_move_drag(GTK_WINDOW(impl_->window), static_cast<gint>(press.button),
                             static_cast<gint>(press.x_root), static_cast<gint>(press.y_root), press.time);
  impl_->held_press.reset();  // one move per press
  return true;
}

// Null once the window has been destroyed.
void* NativeWindow::toolkit_window() const { return impl_->window; }

}  // namespace launcher::framework::platform
