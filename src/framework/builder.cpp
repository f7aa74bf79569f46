/*
 * Collects the parts of an application, checks them and moves them into a new AppCore. build()
 * fills the core with the shell, schemes, plugins and hooks before it starts the first plugin, so
 * init() can already use them through its handle. run() chains build() to the application's own
 * loop.
 */
#include "framework/builder.h"

#include <exception>
#include <set>

#include "base/diag.h"
#include "framework/app_core.h"
#include "framework/headless_shell.h"

namespace quarl::framework {

namespace {
// RFC 3986: a letter, then letters, digits, "+", "-" and ".". Lower case
// only, since the engines fold scheme names.
bool valid_scheme(std::string_view s) {
  // "app+v1" passes; "1app" and "App" fail on their first character, and an empty name fails
  // before s[0] is read.
  if (s.empty() || s[0] < 'a' || s[0] > 'z') return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}
}  // namespace

Builder& Builder::plugin(std::shared_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::register_uri_scheme(std::string scheme, SchemeHandler handler) {
  schemes_.emplace_back(std::move(scheme), std::move(handler));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::shell(std::shared_ptr<Shell> shell) {
  shell_ = std::move(shell);
  return *this;
}

Builder& Builder::paths(PathResolver resolver) {
  paths_ = std::move(resolver);
  return *this;
}

Builder& Builder::runtime(Runtime::Options options) {
  runtime_ = options;
  return *this;
}

std::expected<App, std::string> Builder::build(Context context) {
  // App::assets() and App::access() dereference these pointers without a test, so null is stopped
  // here.
  if (!context.access || !context.assets) {
    return std::unexpected(std::string("the context has no access control or no asset table"));
  }
  std::set<std::string_view> names;
  for (const auto& p : plugins_) {
    if (!p) return std::unexpected(std::string("an empty plugin was registered"));
    // App::invoke() takes the first plugin whose name matches, so a second one of the same name
    // would never be reached.
    if (!names.insert(p->name()).second) {
      return std::unexpected("the plugin " + std::string(p->name()) + " is registered twice");
    }
  }
  // Must come before the context is moved into the core, since the default resolver reads its
  // identifier.
  PathResolver paths = paths_ ? std::move(*paths_) : PathResolver(context.identifier);
  auto core = std::make_shared<AppCore>(std::move(context), std::move(paths), runtime_);
  for (auto& [scheme, handler] : schemes_) {
    if (!valid_scheme(scheme)) return std::unexpected("\"" + scheme + "\" is not a URI scheme");
    if (!handler) return std::unexpected("the scheme " + scheme + " has no handler");
    // The name is copied rather than moved, so the error text can still quote it.
    if (!core->schemes.emplace(scheme, std::move(handler)).second) {
      return std::unexpected("the scheme " + scheme + " is registered twice");
    }
  }
  core->shell = shell_ ? std::move(shell_) : std::make_shared<HeadlessShell>();
  core->plugins = std::move(plugins_);
  core->setup = std::move(setup_);
  core->invoke_handler = std::move(invoke_handler_);
  *this = Builder();

  App app(core);
  // Plugins start in the order they were registered, so one that looks up a later plugin finds it
  // not yet initialised.
  for (const auto& p : core->plugins) {
    try {
      p->init(app);
    } catch (const std::exception& e) {
      // Written before clear(), because p refers to an element of that vector and the plugin may
      // be destroyed with it.
      std::string text = "the plugin " + std::string(p->name()) + " did not start: " + e.what();
      core->plugins.clear();  // they may hold the handle
      return std::unexpected(std::move(text));
    }
  }
  return app;
}

int Builder::run(Context context, RunEventHandler on_event) {
  auto app = build(std::move(context));
  if (!app) {
    diag("building the application failed: " + app.error());
    return 101;
  }
  return app->run(std::move(on_event));
}

}  // namespace quarl::framework
