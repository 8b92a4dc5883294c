// GTK: the application object, its main loop and the single-instance claim.
//
// Uniqueness comes from GApplication on the session bus: a second copy registers, finds itself remote,
// forwards its command line to the primary and ends. Without a session bus GLib makes every copy primary,
// so we fall back to a lock file and a local socket in the user's runtime folder.
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/os_error.hpp"
#include "framework/platform/app_platform.hpp"
#include "framework/platform/gtk/gobject_ptr.hpp"

// GLib hands a posted job to the main thread under its own locks, which the thread sanitizer cannot see
// (they are futexes, not pthread mutexes): the hand-over is announced to it so that the job's state, written
// before post() and read on the main thread, is not reported as a race.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define LAUNCHER_HAND_OVER(address) __tsan_release(address)
#define LAUNCHER_TAKE_OVER(address) __tsan_acquire(address)
#else
#define LAUNCHER_HAND_OVER(address) static_cast<void>(address)
#define LAUNCHER_TAKE_OVER(address) static_cast<void>(address)
#endif

namespace launcher::framework::platform {

namespace {

std::string runtime_folder() {
  const char* dir = g_get_user_runtime_dir();  // falls back to the cache folder when XDG_RUNTIME_DIR is unset
  return dir ? dir : "/tmp";
}

std::string current_directory() {
  CharsPtr cwd(g_get_current_dir());
  return cwd ? cwd.get() : "";
}

}  // namespace

struct AppPlatform::Impl {
  std::string app_id;
  GObjectPtr<GtkApplication> app;
  SecondInstanceCallback on_second;
  std::function<Status()> on_ready;
  bool ready_done = false;
  int lock_fd = -1;
  std::string socket_path;
  GObjectPtr<GSocketService> service;

  static int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (g_application_command_line_get_is_remote(line)) {
      StrvPtr argv(g_application_command_line_get_arguments(line, nullptr));
      std::vector<std::string> args;
      for (gchar** a = argv.get(); a && *a; ++a) args.emplace_back(*a);
      const gchar* cwd = g_application_command_line_get_cwd(line);
      if (self->on_second) self->on_second(std::move(args), cwd ? cwd : "");
      return 0;
    }
    self->start();
    return 0;
  }

  void start() {
    if (ready_done) return;
    ready_done = true;
    if (on_ready) {
      Status status = on_ready();
      if (!status) {
        std::fprintf(stderr, "fatal: setting up the application failed: %s\n", status.error().c_str());
        std::fflush(stderr);
        std::_Exit(101);
      }
    }
  }

  // Fallback without a session bus: the first copy holds an exclusive lock on a file in the runtime folder
  // and listens on a socket beside it; later copies write their command line to the socket and end.
  Status claim_with_lock_file() {
    const std::string base = runtime_folder() + "/" + app_id + "-" + std::to_string(getuid());
    socket_path = base + ".sock";
    lock_fd = ::open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) return Fail("single instance lock: " + os_error_text(errno));
    if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return Fail("single instance lock: " + os_error_text(errno));
      forward_over_socket();
      std::fflush(nullptr);
      std::_Exit(0);
    }
    ::unlink(socket_path.c_str());
    service = GObjectPtr<GSocketService>(g_threaded_socket_service_new(1));
    GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(socket_path.c_str()));
    ErrorPtr error;
    const mode_t old_mask = umask(077);
    const bool added =
        g_socket_listener_add_address(G_SOCKET_LISTENER(service.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                      G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, error.out());
    umask(old_mask);
    if (!added) return Fail("single instance socket: " + std::string(error->message));
    g_signal_connect(service.get(), "run", G_CALLBACK(&Impl::on_socket_run), this);
    g_socket_service_start(service.get());
    return {};
  }

  void forward_over_socket() const {
    nlohmann::json message = {{"args", process_arguments()}, {"cwd", current_directory()}};
    GObjectPtr<GSocketClient> client(g_socket_client_new());
    GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(socket_path.c_str()));
    GObjectPtr<GSocketConnection> connection(
        g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, nullptr));
    if (!connection) return;  // the running copy is going away; nothing to hand over
    const std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
    g_output_stream_write_all(out, text.data(), text.size(), nullptr, nullptr, nullptr);
  }

  // Runs on the socket service's own thread: reads one bounded message, then hands it to the main thread.
  static gboolean on_socket_run(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    std::string text;
    char buffer[4096];
    while (text.size() < 1024 * 1024) {
      gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    auto message = nlohmann::json::parse(text, nullptr, false);
    std::vector<std::string> args;
    std::string cwd;
    if (message.is_object()) {
      if (auto a = message.find("args"); a != message.end() && a->is_array()) {
        for (const auto& v : *a)
          if (v.is_string()) args.push_back(v.get<std::string>());
      }
      if (auto c = message.find("cwd"); c != message.end() && c->is_string()) cwd = c->get<std::string>();
    }
    AppPlatform::post([self, args = std::move(args), cwd = std::move(cwd)]() mutable {
      if (self->on_second) self->on_second(std::move(args), std::move(cwd));
    });
    return TRUE;
  }
};

AppPlatform::AppPlatform(std::string app_id) : impl_(std::make_unique<Impl>()) {
  impl_->app_id = std::move(app_id);
  impl_->app =
      GObjectPtr<GtkApplication>(gtk_application_new(impl_->app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  g_signal_connect(impl_->app.get(), "command-line", G_CALLBACK(&Impl::on_command_line), impl_.get());
}

AppPlatform::~AppPlatform() {
  if (impl_->service) g_socket_service_stop(impl_->service.get());
  if (impl_->lock_fd >= 0) {
    ::unlink(impl_->socket_path.c_str());
    ::close(impl_->lock_fd);
  }
}

Status AppPlatform::claim_single_instance(SecondInstanceCallback on_second) {
  impl_->on_second = std::move(on_second);
  ErrorPtr error;
  if (!g_application_register(G_APPLICATION(impl_->app.get()), nullptr, error.out())) {
    return Fail("single instance: " + std::string(error ? error->message : "registration failed"));
  }
  if (g_application_get_is_remote(G_APPLICATION(impl_->app.get()))) {
    // Hand our command line and working directory to the running copy, then end quietly.
    auto args = process_arguments();
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    g_application_run(G_APPLICATION(impl_->app.get()), static_cast<int>(args.size()), argv.data());
    std::fflush(nullptr);
    std::_Exit(0);
  }
  if (g_application_get_dbus_connection(G_APPLICATION(impl_->app.get())) == nullptr) {
    return impl_->claim_with_lock_file();
  }
  return {};
}

int AppPlatform::run(std::function<Status()> on_ready) {
  impl_->on_ready = std::move(on_ready);
  // The launcher acts on no arguments: the loop sees only the program name.
  auto args = process_arguments();
  char* argv[] = {args.empty() ? const_cast<char*>("launcher") : args[0].data(), nullptr};
  return g_application_run(G_APPLICATION(impl_->app.get()), 1, argv);
}

void AppPlatform::quit() { g_application_quit(G_APPLICATION(impl_->app.get())); }

void* AppPlatform::native_app() const { return impl_->app.get(); }

void AppPlatform::post(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  LAUNCHER_HAND_OVER(boxed);
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        LAUNCHER_TAKE_OVER(data);
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (...) {
          // GLib's loop lets nothing out; a call the job held is answered when the job is destroyed.
        }
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

const char* path_separator() { return G_DIR_SEPARATOR_S; }

bool shell_may_open(const std::string& uri) {
  for (const char* scheme : {"mailto:", "tel:", "http://", "https://"}) {
    if (uri.rfind(scheme, 0) == 0 && uri.size() > std::char_traits<char>::length(scheme)) return true;
  }
  return false;
}

bool open_in_default_browser(const std::string& uri) {
  if (!shell_may_open(uri)) return false;
  return g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
}

}  // namespace launcher::framework::platform
