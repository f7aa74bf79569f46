#pragma once
// The desktop window: one GTK 3 window holding one WebKitGTK web view, run
// by a GtkApplication so that a second launch of the same user hands its
// command line (and so its deep links) to the running instance and ends.
//
// The page is served from the application's own scheme ("quarl://localhost/")
// out of the asset table; the application's URI schemes, and the internal
// one the page's calls travel on (ipc.h), are registered on the web context
// before the web view exists, as secure and CORS-enabled. The bridge script
// (bridge.h) goes into the page at document start. Page calls pass the
// access control with the caller's address as the engine reports it.
//
// Closing the window, plugin:window|close, quit() and SIGINT or SIGTERM all
// end the loop the same way.
//
// The window answers the engine's permission requests itself
// (permissions.h): the microphone for the application's own documents,
// nothing else. Started with "--automation", the window lets WebKitGTK's
// WebDriver drive its web view and gives it the engine's stand-in capture
// devices, and changes nothing else.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/shell.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace quarl::framework::webkit {

// The one window's settings, as the window uses them. Sizes are logical
// pixels; an absent optional leaves GTK's own behaviour.
struct WindowOptions {
  std::string label = "main";
  // A path on the page's own scheme ("index.html"), or, when `external`, a
  // whole address.
  std::string url = "index.html";
  bool external = false;
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height, x, y;
  bool center = false, visible = true, focus = true, focusable = true, decorations = true,
       resizable = true, closable = true, always_on_top = false, always_on_bottom = false,
       skip_taskbar = false, maximized = false, fullscreen = false, javascript_disabled = false;
  // None: on in debug builds only.
  std::optional<bool> devtools;
};

// 8-bit RGBA pixels in rows from the top.
struct WindowIcon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class WebkitShell final : public Shell {
 public:
  struct Options {
    WindowOptions window;
    // The GtkApplication id: one running instance per user and id.
    std::string application_id;
    // The command line, program first; "--automation" is read here.
    std::vector<std::string> args;
    std::optional<WindowIcon> icon;
    std::string product_name;
    std::string version;
    // The schemes besides the page's own that serve the application's own
    // code (the verified update bundle's "ota"): a document from one is as
    // trusted as the embedded page and may use the microphone too.
    std::vector<std::string> own_code_schemes;
    // The schemes that serve films and recordings to the page's media
    // player: allowed to the engine's player, given a source in the page's
    // process (the page's extension learns them from its initialisation
    // data), and read through the window with the scheme's own handler and
    // the player's Range (media_answer.h). None: the player reads none of
    // the application's schemes.
    std::vector<std::string> media_schemes;
  };

  explicit WebkitShell(Options options);
  ~WebkitShell() override;

  int run(Job ready) override;
  void quit(int code) override;
  // Shows `sentence` in a message over the window; the loop ends with
  // `code` once the person closes it (or the window, or a signal ends it).
  void fail(int code, std::string sentence) override;
  bool post(Job job) override;
  void deliver(const Event& event) override;
  std::string page_origin() const override;

  // The application the window serves; the window plugin hands it over when
  // the application is built. Kept until the loop has ended.
  void attach(const App& app);
  const Options& options() const;
  bool automation() const;

  // On the loop's thread only. None before the window exists or once it
  // has gone.
  GtkWindow* window() const;
  WebKitWebView* web_view() const;
  bool on_loop_thread() const;
  // Ends the loop with `code` the way closing the window does.
  void close(int code);
  // Runs `cancel` on the loop's thread as the loop ends, unless forgotten
  // first; how a dialog still open is closed.
  std::uint64_t at_end(std::function<void()> cancel);
  void forget(std::uint64_t id);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quarl::framework::webkit
