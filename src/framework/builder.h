#pragma once
// The builder: how the application is put together before it runs. Plugins
// are kept in the order given, URI schemes are registered before the window
// exists, and the setup and invoke hooks are set; build() makes the
// application from these and the context, and run() runs it.

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/context.h"
#include "framework/shell.h"

namespace quarl::framework {

namespace testing {
class Harness;
}

// Runs once, on the event loop's thread, when the loop is ready and the
// window exists, before any page call. A failure ends start-up with 101.
using SetupHook = std::function<std::expected<void, std::string>(const App&)>;
// Gets every page call that is not a plugin's. Answers whether it knows the
// command: when yes it has answered, or handed the reply to a task that
// will; when no it has left the reply alone.
using InvokeHandler = std::function<bool(const App&, InvokeCall&)>;

class Builder {
 public:
  Builder& plugin(std::shared_ptr<Plugin> plugin);
  Builder& register_uri_scheme(std::string scheme, SchemeHandler handler);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(InvokeHandler handler);
  // Where the application runs; a headless shell when none is given.
  Builder& shell(std::shared_ptr<Shell> shell);
  // The folder resolver; by default the context's identifier over XDG.
  Builder& paths(PathResolver resolver);
  Builder& runtime(Runtime::Options options);

  // Makes the application and initialises its plugins in order; consumes
  // the builder. Fails on a scheme or plugin registered twice or a scheme
  // name that is no URI scheme.
  std::expected<App, std::string> build(Context context);

  // build(), then App::run(). A build failure ends with 101, its text on
  // standard error.
  int run(Context context, RunEventHandler on_event);

 private:
  friend class testing::Harness;  // fills in what a test left out

  std::vector<std::shared_ptr<Plugin>> plugins_;
  std::vector<std::pair<std::string, SchemeHandler>> schemes_;
  SetupHook setup_;
  InvokeHandler invoke_handler_;
  std::shared_ptr<Shell> shell_;
  std::optional<PathResolver> paths_;
  Runtime::Options runtime_;
};

}  // namespace quarl::framework
