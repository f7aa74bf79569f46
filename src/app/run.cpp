// Linked into the executable only, with the window: quarl_core and its tests
// stay free of GTK.
#include "app/run.h"

#include <memory>

#include "app/assembly.h"
#include "config/framework_context.h"
#include "framework/webkit/core_plugins.h"
#include "framework/webkit/deep_link.h"
#include "framework/webkit/dialogs.h"
#include "framework/webkit/opener.h"
#include "framework/webkit/webkit_shell.h"

namespace quarl::app {

// No window is made by the inner call: it returns a function that makes the shell once it is
// called with the context.
int run(std::vector<std::string> args) { return start(window_desktop(std::move(args))); }

MakeDesktop window_desktop(std::vector<std::string> args) {
  namespace webkit = framework::webkit;
  // The closure owns its `args` and cannot change them, so they are still whole if it is called
  // again.
  return [args = std::move(args)](const config::GeneratedContext& context) {
    // The dialogs and the attach step share this one shell, and either of them keeps it alive.
    auto shell = std::make_shared<webkit::WebkitShell>(
        config::shell_options(context.config, context.default_window_icon, args));
    Desktop desktop;
    desktop.plugins = {
        .opener = std::make_shared<webkit::SystemOpener>(true),
        .deep_link =
            std::make_shared<webkit::WindowDeepLink>(config::deep_link_schemes(context.config)),
        .dialogs = std::make_shared<webkit::NativeDialogs>(shell),
    };
    desktop.attach = [shell](framework::Builder& builder) { webkit::use_window(builder, shell); };
    return desktop;
  };
}

}  // namespace quarl::app
