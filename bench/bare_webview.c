/* The start-up baseline: a bare WebKitGTK window that loads a static page whose script posts one message
 * at once. Prints the monotonic time of that message in nanoseconds and exits. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <webkit2/webkit2.h>

static void on_message(WebKitUserContentManager *m, JSCValue *v, gpointer d) {
  (void)m, (void)v, (void)d;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  fprintf(stderr, "first-page-message %lld\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
  fflush(stderr);
  _Exit(0);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1390, 816);
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "ipc");
  g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_message), NULL);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><head><title>bare</title></head><body><div id=app>bare</div>"
                            "<script>window.webkit.messageHandlers.ipc.postMessage('ready')</script></body></html>",
                            "http://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
