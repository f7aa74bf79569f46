#pragma once
// The application handle. A copy is cheap and every copy is the same
// application: commands, scheme handlers, tasks and threads keep one for as
// long as they need it. Everything here may be used from any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/access.h"
#include "framework/assets.h"
#include "framework/invoke.h"
#include "framework/path_resolver.h"
#include "framework/plugin.h"
#include "framework/runtime.h"
#include "framework/scheme.h"
#include "framework/state.h"

namespace quarl::framework {

class App;
struct AppCore;

// What the event loop reports. The exit event is the last: the loop has
// stopped handling page calls, and the application is about to end.
enum class RunEvent { ready, exit };
using RunEventHandler = std::function<void(const App&, RunEvent)>;

class App {
 public:
  // Managed state, keyed by type (state.h).
  template <class T>
  bool manage(std::shared_ptr<T> state) const {
    return states().manage(std::move(state));
  }
  template <class T>
  T* state() const {
    return states().template get<T>();
  }

  // Sends an event to the page. Events reach the page in the order they
  // were emitted, on the event loop's thread. Answers false once the loop
  // has ended; the event is then lost.
  bool emit(std::string event, std::string payload_json) const;

  // The folder resolver the application's folders are found with (paths.h).
  const PathResolver& path() const;
  // The process's one async runtime (runtime.h).
  Runtime& runtime() const;
  const Assets& assets() const;
  // The access control every call passed (access.h).
  const AccessControl& access() const;
  // The first registered plugin that is a P, or nullptr.
  template <class P>
  P* plugin() const;
  const std::vector<std::shared_ptr<Plugin>>& plugins() const;
  // The address a scheme is served at, ending in "/".
  std::string origin(std::string_view scheme) const;
  // The URI schemes registered on the builder, by name in byte order.
  std::vector<std::string> scheme_names() const;

  // Asks the event loop to end with `code`.
  void exit(int code) const;

  // A handle that does not keep the application alive: what a thread owned
  // by one of the application's states keeps, so the two never hold each
  // other for ever.
  class Weak {
   public:
    // The application while it lives; none once it is gone.
    std::optional<App> lock() const;

   private:
    friend class App;
    std::weak_ptr<AppCore> core_;
  };
  Weak weak() const;

  // The shell's way in. Both run on the event loop's thread.
  //
  // A page call: admitted by the access control, then handed to the plugin
  // it names ("plugin:<name>|<command>") or to the invoke handler. Answered
  // "Command <name> not found" when neither knows it.
  void invoke(InvokeCall call) const;
  // A scheme request: answered through `respond` before this returns; a
  // scheme that is not registered answers 404.
  void serve(std::string_view scheme, const SchemeRequest& request, const Responder& respond) const;
  // Whether a page at `url` is one the application serves itself.
  bool is_local(std::string_view url) const;

  // Runs the event loop on the calling thread until exit() or the window
  // ends it: runs the setup hook when the loop is ready, reports the run
  // events, then shuts the runtime down. Answers the exit code: 101 when
  // setup failed (its text on standard error) or when run twice. A failed
  // setup reports no run event. Once the runtime has stopped, the plugins
  // and hooks are let go (they may hold a handle to the application); the
  // managed states stay.
  int run(RunEventHandler on_event = {}) const;

 private:
  friend class Builder;
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  StateRegistry& states() const;

  std::shared_ptr<AppCore> core_;
};

template <class P>
P* App::plugin() const {
  for (const auto& p : plugins()) {
    if (auto* found = dynamic_cast<P*>(p.get())) return found;
  }
  return nullptr;
}

}  // namespace quarl::framework
