/*
 * Routes page calls and scheme requests to the handlers held in the shared AppCore, and runs the
 * shell's loop from setup to tear-down. invoke() asks the access control first, then picks a
 * plugin or the invoke handler; serve() looks the scheme up and turns a throw into a 500. The
 * plugin and scheme tables are read here without a lock, so they must be filled before run(),
 * which empties them only after the runtime has shut down.
 */
#include "framework/app.h"

#include <exception>
#include <optional>

#include "base/diag.h"
#include "base/echo.h"
#include "framework/app_core.h"

namespace quarl::framework {

namespace {

// "plugin:<name>|<command>": the name up to the first "|", the command up to
// a further one.
struct PluginCall {
  std::string_view plugin;
  std::string_view command;
};

// "plugin:store|get|x" loses its prefix, the first bar is found at 5, and the rest "get|x" is cut
// at its own bar to give "store" and "get". "plugin:store" gives "store" with an empty command,
// and "greet" gives none. Both views point into the text passed in, so that text must stay
// unchanged while they are used.
std::optional<PluginCall> plugin_call(std::string_view name) {
  constexpr std::string_view prefix = "plugin:";
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto bar = name.find('|');
  if (bar == std::string_view::npos) return PluginCall{name, {}};
  std::string_view command = name.substr(bar + 1);
  return PluginCall{name.substr(0, bar), command.substr(0, command.find('|'))};
}

// Rethrowing is how the type behind an exception_ptr is found, which lets one helper serve the
// catch-all handlers below.
std::string what_of(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown failure";
  }
}

}  // namespace

StateRegistry& App::states() const { return core_->states; }
const PathResolver& App::path() const { return core_->paths; }
Runtime& App::runtime() const { return core_->runtime; }
const Assets& App::assets() const { return *core_->context.assets; }
const AccessControl& App::access() const { return *core_->context.access; }
const std::vector<std::shared_ptr<Plugin>>& App::plugins() const { return core_->plugins; }
std::string App::origin(std::string_view scheme) const {
  return core_->shell->scheme_origin(scheme);
}
std::vector<std::string> App::scheme_names() const {
  std::vector<std::string> names;
  for (const auto& [scheme, handler] : core_->schemes) names.push_back(scheme);
  return names;
}
void App::exit(int code) const { core_->shell->quit(code); }

App::Weak App::weak() const {
  Weak w;
  w.core_ = core_;
  return w;
}

std::optional<App> App::Weak::lock() const {
  if (auto core = core_.lock()) return App(std::move(core));
  return std::nullopt;
}

// The job holds a bare Shell pointer, not an App: a handle inside a queued job would make the
// core, its shell and the job keep each other alive.
bool App::emit(std::string event, std::string payload_json) const {
  Shell* shell = core_->shell.get();  // the shell owns the job, so it outlives it
  return shell->post(
      [shell, event = Event{std::move(event), std::move(payload_json)}] { shell->deliver(event); });
}

bool App::is_local(std::string_view url) const {
  if (url.empty()) return false;
  // These are prefix matches. A scheme's origin ends in "/", so a longer host name that merely
  // begins the same way does not match.
  if (url.starts_with(core_->shell->page_origin())) return true;
  for (const auto& [scheme, handler] : core_->schemes) {
    if (url.starts_with(core_->shell->scheme_origin(scheme))) return true;
  }
  return false;
}

void App::invoke(InvokeCall call) const {
  // The full command, with any "plugin:" prefix, is judged before any lookup, so a refused call
  // gets the refusal's text even when nothing knows the command.
  auto grant = core_->context.access->admit(call.command, call.caller, is_local(call.caller.url));
  if (!grant) {
    call.reply.err(grant.error());
    return;
  }
  call.grant = std::move(*grant);
  try {
    // A name with the prefix stays on this branch: if its plugin is missing, the call is refused
    // and does not fall through to the invoke handler.
    if (auto pc = plugin_call(call.command)) {
      Plugin* plugin = nullptr;
      for (const auto& p : core_->plugins) {
        if (p->name() == pc->plugin) {
          plugin = p.get();
          break;
        }
      }
      if (plugin == nullptr) {
        call.reply.err("plugin " + base::echoed(pc->plugin) + " not found");
      } else if (!plugin->handle(*this, pc->command, call)) {
        call.reply.err(not_found_text(pc->command));
      }
    } else if (!core_->invoke_handler || !core_->invoke_handler(*this, call)) {
      call.reply.err(not_found_text(call.command));
    }
  } catch (...) {
    // Never past the seam; an unanswered call answers as dropped.
    diag("command " + call.command + " failed: " + what_of(std::current_exception()));
  }
}

void App::serve(std::string_view scheme, const SchemeRequest& request,
                const Responder& respond) const {
  // Starting at 404 lets an unregistered scheme go straight to respond() without a branch of its
  // own.
  SchemeResponse response{.status = 404};
  auto it = core_->schemes.find(scheme);
  if (it != core_->schemes.end()) {
    try {
      response = it->second(*this, request);
    } catch (...) {
      diag("the " + std::string(scheme) + " scheme failed on " + request.uri + ": " +
           what_of(std::current_exception()));
      // A throw comes before the assignment, so the response would still say 404 here.
      response = SchemeResponse{.status = 500};
    }
  }
  // Outside the try block, so a throw from respond() is not mistaken for the handler's and
  // answered a second time.
  respond(std::move(response));
}

int App::run(RunEventHandler on_event) const {
  AppCore& core = *core_;
  // Setting and testing in one atomic step means that of two threads calling run() together, just
  // one goes on.
  if (core.ran.exchange(true)) {
    diag("an application runs only once");
    return 101;
  }
  // Keeps a throwing event handler from unwinding through the shell's loop, or from skipping the
  // shutdown after the exit event.
  auto report = [&](RunEvent event) {
    if (!on_event) return;
    try {
      on_event(*this, event);
    } catch (...) {
      diag("the run-event handler failed: " + what_of(std::current_exception()));
    }
  };
  // Stays false when setup fails, so exit is not reported without a ready before it.
  bool started = false;
  const int code = core.shell->run([&] {
    // Starts out as success, so an application with no setup hook goes on to ready.
    std::expected<void, std::string> setup{};
    try {
      if (core.setup) setup = core.setup(*this);
    } catch (...) {
      setup = std::unexpected("the setup step failed: " + what_of(std::current_exception()));
    }
    if (!setup) {
      diag("the application could not start: " + setup.error());
      core.shell->fail(101, setup.error());
      return;
    }
    started = true;
    report(RunEvent::ready);
  });
  if (started) report(RunEvent::exit);
  // A task that is still running may reach the plugins or hooks through its handle, so on false
  // they are left in place.
  if (!core.runtime.shutdown()) {
    diag("tasks were still running at exit; they are left to end with the process");
    return code;
  }
  // Nothing runs any more: let go of what may hold a handle to this
  // application, so that it can be freed.
  core.plugins.clear();
  core.schemes.clear();
  core.setup = nullptr;
  core.invoke_handler = nullptr;
  return code;
}

}  // namespace quarl::framework
