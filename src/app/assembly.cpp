/*
 * Puts the application together on a framework builder and runs it. start has the generated
 * context built, makes the desktop from it, hands the desktop's plugins to assemble, lets the
 * desktop attach its window and enters the loop. assemble registers the plugins, the four address
 * schemes, the setup hook and the invoke handler. The handlers and the hook run after assemble has
 * returned, so they hold their own copies of the seams, except the ota handler: it holds a
 * reference to the files seam, which must outlive the run.
 */
#include "app/assembly.h"

#include <array>
#include <memory>
#include <string_view>

#include "app/on_exit.h"
#include "app/setup.h"
#include "app/commands/handler.h"
#include "config/framework_context.h"
#include "base/diag.h"
#include "media/images/respond.h"
#include "ota/scheme.h"
#include "ota/state.h"
#include "media/recordings/respond.h"
#include "media/videos/film_folder.h"
#include "media/videos/respond.h"
#include "process/paths.h"

namespace quarl::app {
namespace {

struct Scheme {
  std::string_view name;
  framework::SchemeHandler handler;
};

// Registered before the window exists, since a web view knows only the
// schemes it was made with.
std::array<Scheme, 4> schemes(const Seams& seams) {
  return {{
      {"ota",
       // The update state is registered by setup, after the schemes: until
       // then the scheme answers that it cannot serve yet.
       [&files = seams.files](const framework::App& app, const framework::SchemeRequest& request) {
         return ota::scheme::serve(app.state<ota::OtaState>(), request, files);
       }},
      {"rec",
       [seams](const framework::App& app, const framework::SchemeRequest& request) {
         return recordings::respond(paths::recordings_dir(app.path()), seams.files, request);
       }},
      {"img",
       [seams](const framework::App& app, const framework::SchemeRequest& request) {
         return images::respond(paths::images_dir(app.path()), seams.files, request);
       }},
      // One films folder a handler, and one handler an application.
      {"vid",
       [seams, films = std::make_shared<videos::FilmFolder>()](
           const framework::App& app, const framework::SchemeRequest& request) {
         // The folder is held through a shared pointer, so a copy of this handler still works on
         // the same FilmFolder.
         return videos::respond(films->get(app.path()), seams.files, request);
       }},
  }};
}

}  // namespace

void assemble(framework::Builder& builder, Plugins plugins, const Seams& seams, ota::Trust trust) {
  builder.plugin(std::move(plugins.opener))
      .plugin(std::make_shared<framework::Haptics>())
      .plugin(std::move(plugins.deep_link));
  for (auto& scheme : schemes(seams)) {
    builder.register_uri_scheme(std::string(scheme.name), std::move(scheme.handler));
  }
  builder.plugin(std::make_shared<framework::WindowDecorations>())
      .plugin(std::move(plugins.dialogs))
      .setup([seams, trust = std::move(trust)](const framework::App& app) {
        return setup(app, seams, trust);
      })
      .invoke_handler(commands::invoke_handler);
}

int start(const MakeDesktop& make_desktop, const config::ContextBuilder& build_context,
          ota::Trust trust, const Seams& seams) {
  auto generated = config::build_context_on_thread(config::embedded_page(), build_context);
  if (!generated) {
    diag(generated.error());
    return 101;
  }
  // Made while the context is still whole: the last line moves it into the run.
  Desktop desktop = make_desktop(*generated);
  framework::Builder builder;
  assemble(builder, std::move(desktop.plugins), seams, std::move(trust));
  // May be empty when no window is to be attached; calling an empty function would throw.
  if (desktop.attach) desktop.attach(builder);
  return builder.run(config::framework_context(std::move(*generated)), on_run_event);
}

}  // namespace quarl::app
