// The launch: one GtkApplication a user, so that a second launch hands its
// command line (and its deep links) to the running instance and ends; the
// signals that end the loop; and what is let go once it has ended.

#include <glib-unix.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/diag.h"
#include "framework/webkit/deep_link.h"
#include "framework/webkit/loop_probe.h"
#include "framework/webkit/shell_impl.h"

namespace quarl::framework::webkit {

namespace {

// The engine's media player loads only addresses whose scheme is in this
// list; setting it replaces the engine's own, so that one is kept in it,
// followed by the media schemes.
constexpr const char* MEDIA_PROTOCOLS_SETTING = "WEBKIT_GST_ALLOWED_URI_PROTOCOLS";
constexpr const char* ENGINE_MEDIA_PROTOCOLS =
    "blob,data,file,http,https,mediasourceblob,mediastream";

std::string media_protocols(const std::vector<std::string>& media_schemes) {
  std::string list = ENGINE_MEDIA_PROTOCOLS;
  for (const auto& scheme : media_schemes) list += "," + scheme;
  return list;
}

// How long the loop's end waits for a command under way.
constexpr std::chrono::milliseconds COMMANDS_GRACE{2000};

}  // namespace

void WebkitShell::Impl::end(int with_code) {
  if (ending) return;
  ending = true;
  code = failed.value_or(with_code);
  auto closing = std::move(enders);
  enders.clear();
  for (auto& [id, cancel] : closing) cancel();
  // The window goes once the loop has stopped: end() may run inside one
  // of the web view's own signals.
  if (window != nullptr) gtk_widget_hide(GTK_WIDGET(window));
  if (gtk_app != nullptr) g_application_quit(G_APPLICATION(gtk_app));
}

void WebkitShell::Impl::fail(int with_code, const std::string& sentence) {
  if (ending || failed) return;
  failed = with_code;
  if (window == nullptr) return end(with_code);
  // A person who started the application from the desktop reads no
  // standard error: the window says why it cannot go on.
  GtkWidget* message = gtk_message_dialog_new(
      window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_ERROR,
      GTK_BUTTONS_CLOSE, "%s could not start", options.product_name.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(message), "%s", sentence.c_str());
  gtk_window_set_title(GTK_WINDOW(message), (options.product_name + " could not start").c_str());
  g_signal_connect(message, "response",
                   G_CALLBACK(+[](GtkDialog*, int, gpointer d) { static_cast<Impl*>(d)->end(0); }),
                   this);
  gtk_widget_show(message);
}

void WebkitShell::Impl::command_line(const std::vector<std::string>& args) {
  auto* deep_link = app ? app->plugin<WindowDeepLink>() : nullptr;
  if (!started) {
    started = true;
    if (deep_link) deep_link->opened_with(args);
    if (auto made = create_window(); !made) {
      diag("the window could not be made: " + made.error());
      end(101);
      return;
    }
    start_loop_probe(window);
    // The setup runs off the loop, first on the command thread, so the
    // window draws while the library opens and the page's commands wait
    // for it in their order.
    if (Job run_ready = std::move(ready)) {
      readying = true;
      commands->submit([this, run_ready = std::move(run_ready)]() mutable {
        run_ready();
        readying = false;
      });
    }
    return;
  }
  // A second launch by the same user: its links come here, and the
  // window it wanted comes to the front.
  if (deep_link) deep_link->arrived(args);
  if (window != nullptr) gtk_window_present(window);
}

int WebkitShell::Impl::run(Job ready_job) {
  loop_thread = std::this_thread::get_id();
  ready = std::move(ready_job);
  if (!app) {
    diag("the window has no application to show");
    return 101;
  }
  // GtkApplication opens the display itself and, when it cannot, ends the
  // process with code 1; opened here first, that is a start-up failure
  // like any other.
  if (!gtk_init_check(nullptr, nullptr)) {
    diag("the application could not start: cannot open the display");
    // Let go of the application as the loop's end does: it holds this.
    ready = nullptr;
    app.reset();
    return 101;
  }
  // Before any page's process starts, which takes the setting with it; a
  // value the user set stays.
  g_setenv(MEDIA_PROTOCOLS_SETTING, media_protocols(options.media_schemes).c_str(), FALSE);
  gtk_app = gtk_application_new(options.application_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(gtk_app, "command-line",
                   G_CALLBACK(+[](GApplication*, GApplicationCommandLine* line, gpointer d) -> int {
                     int argc = 0;
                     gchar** argv = g_application_command_line_get_arguments(line, &argc);
                     std::vector<std::string> args(argv, argv + argc);
                     g_strfreev(argv);
                     static_cast<Impl*>(d)->command_line(args);
                     return 0;
                   }),
                   this);
  for (int sig : {SIGINT, SIGTERM}) {
    signal_sources.push_back(g_unix_signal_add(
        sig,
        +[](gpointer d) -> gboolean {
          static_cast<Impl*>(d)->end(0);
          return G_SOURCE_CONTINUE;
        },
        this));
  }

  commands = std::make_unique<ThreadPool>("quarl-commands", 1);

  std::vector<char*> argv;
  for (auto& a : options.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status =
      g_application_run(G_APPLICATION(gtk_app), static_cast<int>(argv.size() - 1), argv.data());

  // The loop has ended: nothing more runs on it.
  std::deque<Job> unrun;
  {
    std::lock_guard lock(mutex);
    ended = true;
    unrun.swap(jobs);
    if (drain_source != 0) g_source_remove(drain_source);
    drain_source = 0;
  }
  for (guint id : signal_sources) g_source_remove(id);
  signal_sources.clear();
  // Commands still queued answer as dropped; one under way gets a moment
  // to end, then is left to end with the process.
  if (!commands->shutdown(std::chrono::steady_clock::now() + COMMANDS_GRACE)) {
    if (readying) {
      // The window closed while the application was still starting (its
      // library opening). What setup writes survives a kill, and nothing
      // it started has work to stop yet, so the process ends here rather
      // than lingering unseen, holding the library, until the opening ends.
      diag("the window closed before the application had started; it ends now");
      std::fflush(stderr);
      std::_Exit(started ? code : status);
    }
    diag("a command was still running when the window closed; it is left to end");
  }
  auto calls = std::move(pending);
  pending.clear();
  for (auto& [id, request] : calls) g_object_unref(request);
  unrun.clear();  // page calls still queued answer with their dropped error
  if (window != nullptr) gtk_widget_destroy(GTK_WIDGET(window));
  window = nullptr;
  view = nullptr;
  if (context != nullptr) g_object_unref(context);
  context = nullptr;
  g_object_unref(gtk_app);
  gtk_app = nullptr;
  ready = nullptr;
  app.reset();
  return started ? code : status;
}

}  // namespace quarl::framework::webkit
