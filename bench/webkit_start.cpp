// WebKit's own start, for window_bench.py's launch floor: a GTK window
// holding one web view that loads an empty page, which marks the frame it
// first draws as the application's page marks its first rows
// (performance.mark("first-rows")). Nothing else: no application
// registration, no schemes, no extension, no library. With --automation it
// can be driven by WebKitGTK's WebDriver, as the application can.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

constexpr const char* EMPTY_PAGE =
    "<!doctype html><html><head><meta charset=\"UTF-8\"><title>empty</title></head><body>"
    "<script>requestAnimationFrame(() => performance.mark('first-rows'));</script>"
    "</body></html>";

WebKitWebView* view = nullptr;

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    automation = automation || std::strcmp(argv[i], "--automation") == 0;
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
                       g_signal_connect(
                           session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* {
                             return view;
                           }),
                           nullptr);
                     }),
                     nullptr);
  }
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                      "is-controlled-by-automation", automation ? TRUE : FALSE,
                                      nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(
      view, "close",
      G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }), window);
  webkit_web_view_load_html(view, EMPTY_PAGE, "http://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
