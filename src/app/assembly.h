#pragma once
// How the application is put together and started, apart from the window
// itself: run() (lib.h) hands in the desktop window's plugins, and the tests
// hand in stand-ins and a window-less shell.

#include <functional>
#include <memory>

#include "app/seams.h"
#include "config/context_thread.h"
#include "config/generated_context.h"
#include "framework/builder.h"
#include "framework/plugins.h"
#include "ota/trust.h"

namespace quarl::app {

// The plugins that need the desktop: they come with the window.
struct Plugins {
  std::shared_ptr<framework::Opener> opener;  // with its link-click rule on
  std::shared_ptr<framework::DeepLink> deep_link;
  std::shared_ptr<framework::Dialogs> dialogs;
};

// Registers on `builder`, in this order: the link opener, haptics and deep
// links; the schemes ota, rec, img and vid; window decorations and the
// native dialogs; the setup hook (setup.h); the invoke handler.
// `seams` are what every part works through (the system's, or a test's
// twins); `trust` goes to the update state (setup.h).
void assemble(framework::Builder& builder, Plugins plugins, const Seams& seams,
              ota::Trust trust = ota::compiled_trust());

// What the desktop brings, made from the generated context (the window's
// settings and the deep-link schemes are in its configuration): the
// plugins above, and `attach`, which puts the window itself on the builder.
struct Desktop {
  Plugins plugins;
  std::function<void(framework::Builder&)> attach;
};
using MakeDesktop = std::function<Desktop(const config::GeneratedContext&)>;

// The whole start: the generated context built on its own thread (joined at
// once), the desktop made from it, the application assembled, built and
// run with the exit steps (on_exit.h), over `seams` (the system's, or a
// window test's; they outlive the run). Answers the loop's exit code; every
// start-up failure answers 101, its text on standard error.
int start(const MakeDesktop& make_desktop,
          const config::ContextBuilder& build_context = config::generate_context,
          ota::Trust trust = ota::compiled_trust(), const Seams& seams = system_seams());

}  // namespace quarl::app
