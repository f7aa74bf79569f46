#pragma once
// The shell: what hosts the application, its event loop and its page. The
// WebKitGTK window is one shell; the headless shell (no window) another.
// The core of the layer talks to the page only through this.

#include <functional>
#include <string>
#include <string_view>

namespace quarl::framework {

// An event to the page: its name ("capture://segment") and its payload as
// JSON text.
struct Event {
  std::string name{};
  std::string payload{};
  bool operator==(const Event&) const = default;
};

class Shell {
 public:
  using Job = std::move_only_function<void()>;

  virtual ~Shell() = default;

  // Runs the event loop on the calling thread until quit(). Calls `ready`
  // once, when the loop is ready and the window exists, before any of the
  // page's own commands is handled: on the loop's thread, or on the thread
  // the shell runs those commands on, so that a long setup leaves the
  // window drawing. Answers the code given to quit(), never while `ready`
  // still runs.
  virtual int run(Job ready) = 0;
  // Asks the loop to end with `code`; from any thread.
  virtual void quit(int code) = 0;
  // The application could not start: tells the person why where they look
  // for the window, then ends the loop with `code`; from any thread. A
  // shell with nothing to show only quits.
  virtual void fail(int code, std::string sentence) {
    (void)sentence;
    quit(code);
  }
  // Runs `job` on the loop's thread, after every job posted before it; from
  // any thread. Answers false, destroying the job unrun, once the loop has
  // ended.
  virtual bool post(Job job) = 0;
  // Hands an event to the page; called on the loop's thread.
  virtual void deliver(const Event& event) = 0;

  // The address the page itself is served from, ending in "/".
  virtual std::string page_origin() const = 0;
  // The address a scheme is served at, ending in "/": "<scheme>://localhost/".
  virtual std::string scheme_origin(std::string_view scheme) const;
};

}  // namespace quarl::framework
