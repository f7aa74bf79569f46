#pragma once
// The window's state behind WebkitShell, shared by the files that make it
// up: the loop's job queue (shell_jobs.cpp), the launch and the loop's end
// (shell_launch.cpp), the window's creation (shell_window.cpp), the page's
// calls and their answers (shell_page_calls.cpp), the schemes
// (shell_schemes.cpp) and the media player's reads (shell_media.cpp).

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/scheme.h"
#include "framework/thread_pool.h"
#include "framework/webkit/webkit_shell.h"

namespace quarl::framework::webkit {

// A large answer's sealed memory file (sealed_text.h), made off the loop;
// closed when it goes untaken.
struct SealedFd {
  SealedFd() = default;
  SealedFd(SealedFd&& other) noexcept
      : fd(std::exchange(other.fd, -1)), failure(std::move(other.failure)) {}
  SealedFd& operator=(SealedFd&&) = delete;
  ~SealedFd() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  std::string failure;  // why there is none, when sealing failed
};

struct WebkitShell::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(Options o) : options(std::move(o)) {
    automation = std::ranges::find(options.args, "--automation") != options.args.end();
  }

  Options options;
  bool automation = false;
  std::optional<App> app;
  std::thread::id loop_thread;

  // Jobs from any thread, run in order on the loop.
  std::mutex mutex;
  std::deque<Job> jobs;
  guint drain_source = 0;
  bool ended = false;

  // The page's own commands, and the setup before them, run here, one at a
  // time in the order they came, so that a command waiting for a lock or
  // doing long work never holds up the window (a plugin's call, which may
  // need the toolkit, stays on the loop). Made by run(), shut down when the
  // loop has ended.
  std::unique_ptr<ThreadPool> commands;
  // Whether the ready job (the application's setup) is running on it.
  std::atomic<bool> readying = false;

  // Loop thread only.
  GtkApplication* gtk_app = nullptr;
  WebKitWebContext* context = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  Job ready;
  bool started = false;
  bool ending = false;
  int code = 0;
  std::optional<int> failed;  // the code a failed start ends with
  std::vector<guint> signal_sources;
  std::map<std::uint64_t, WebKitURISchemeRequest*> pending;  // page calls awaiting an answer
  std::uint64_t next_pending = 1;
  std::map<std::uint64_t, std::function<void()>> enders;
  std::uint64_t next_ender = 1;
  // The scheme names registered, kept alive for the handlers' user data.
  std::vector<std::unique_ptr<std::string>> scheme_names;
  // Whether the page's process may have the window's extension: true once
  // its folder was found, false once a message found none there.
  bool extension_there = false;
  // Where the application's own documents come from: the page's origin and
  // those of its own-code schemes that are registered.
  std::vector<std::string> own_origins;

  // --- The loop's job queue (shell_jobs.cpp) ------------------------------

  // Runs the first queued job; the idle source ends with the queue.
  static gboolean drain(gpointer data);
  // Queues `job` for the loop; false once the loop has ended.
  bool post(Job job);

  // --- The launch and the loop's end (shell_launch.cpp) -------------------

  // The one way the loop ends: the window's close, the close command,
  // quit() and the signals all come here.
  void end(int with_code);
  // A start that failed: the sentence in a message over the window, and
  // the loop's end, with `with_code` however it comes, once it is closed.
  void fail(int with_code, const std::string& sentence);
  // A launch's command line: the first makes the window, a later one (a
  // second launch by the same user) hands over its links.
  void command_line(const std::vector<std::string>& args);
  int run(Job ready_job);

  // --- The window (shell_window.cpp) ---------------------------------------

  std::expected<void, std::string> create_window();

  // --- Page calls (shell_page_calls.cpp) -----------------------------------

  void handle_call(WebKitURISchemeRequest* request);
  // The call's response, on the scheme request that is waiting for it.
  void answer(std::uint64_t id, SchemeResponse response);
  // A large answer by a message to the page's extension (its text sealed
  // in `sealed`), else by script.
  void answer_by_message(std::uint64_t id, std::uint64_t number, const std::string& origin,
                         std::string json, SealedFd sealed);
  // A large answer by script, else by the response.
  void answer_by_script(std::uint64_t id, const std::string& body, std::string json);

  // --- The media player's reads (shell_media.cpp) --------------------------

  void answer_media_message(WebKitWebView* from, WebKitUserMessage* message);

  // --- Schemes (shell_schemes.cpp) -----------------------------------------

  void serve(const std::string& scheme, WebKitURISchemeRequest* request);
  void register_scheme(WebKitSecurityManager* security, const std::string& name);
};

}  // namespace quarl::framework::webkit
