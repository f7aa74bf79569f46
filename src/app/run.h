#pragma once
// The way from the process entry to the running event loop.

#include <string>
#include <vector>

#include "app/assembly.h"

namespace quarl::app {

// Builds the generated context, assembles the application on the desktop
// window (WebKitGTK) and runs its event loop on the calling thread, the
// main thread, until the application ends. `args` is the command line,
// program first: the window reads "--automation" from it, and the deep
// links read the addresses the application was opened with. Answers the
// loop's exit code: 0 for an ordinary exit, 101 when start-up failed.
int run(std::vector<std::string> args);

// The desktop window run() starts on, for start() (assembly.h): the
// WebKitGTK shell made from the generated context with `args`, and its
// opener, deep links and native dialogs.
MakeDesktop window_desktop(std::vector<std::string> args);

}  // namespace quarl::app
