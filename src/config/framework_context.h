#pragma once
// Hands the generated context to the framework: the compiled-in access
// control behind the framework's access interface (with the opener's scope
// check), the embedded page behind its asset interface, and the
// configuration's window and deep-link schemes in the window's own types.

#include <string>
#include <vector>

#include "config/generated_context.h"
#include "framework/context.h"
#include "framework/webkit/webkit_shell.h"

namespace quarl::config {

framework::Context framework_context(GeneratedContext context);

// The window's options from the configuration's first window.
framework::webkit::WebkitShell::Options shell_options(const Config& config, const Image& icon,
                                                      std::vector<std::string> args);

// The schemes of the configuration's deep-link entry ("desktop": {"schemes"}).
std::vector<std::string> deep_link_schemes(const Config& config);

}  // namespace quarl::config
