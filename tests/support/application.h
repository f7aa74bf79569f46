#pragma once
// The application as run() assembles it, with the window's plugins stood in
// for, so a test drives it through the harness as the page would.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/assembly.h"
#include "framework/builder.h"
#include "framework/path_resolver.h"
#include "framework/testing/stand_ins.h"
#include "llm/engine.h"

namespace quarl::testing {

// `opened_with`: the links the deep-link plugin says the application was
// started with; `trust`, whom its update state trusts; `seams`, what it
// works through.
inline framework::Builder assembled(std::vector<std::string> opened_with = {},
                                    ota::Trust trust = ota::compiled_trust(),
                                    const app::Seams& seams = app::system_seams()) {
  framework::Builder b;
  app::assemble(b,
                {.opener = std::make_shared<framework::RecordingOpener>(),
                 .deep_link = std::make_shared<framework::StandInDeepLink>(std::move(opened_with)),
                 .dialogs = std::make_shared<framework::ScriptedDialogs>()},
                seams, std::move(trust));
  return b;
}

// The system's seams, but for the language-model engine's settings, which
// `change` makes a test's own (its runner, the processor count its reports
// read).
inline app::Seams with_engine(std::function<void(llm::engine::Settings&)> change) {
  app::Seams seams = app::system_seams();
  seams.engine = [system = seams.engine, change = std::move(change)](files::Files& files,
                                                                     clock::Clock& clock) {
    llm::engine::Settings settings = system(files, clock);
    change(settings);
    return settings;
  };
  return seams;
}

// A resolver whose data folder lies below `base`, as $XDG_DATA_HOME, with
// the cache folder in `cache`. A `base` that is a file makes the data
// folder one that cannot be created.
inline framework::PathResolver resolver_over(std::filesystem::path base,
                                             std::filesystem::path cache) {
  return framework::PathResolver("com.orvenworks.quarl",
                                 [base, cache](const char* name) -> std::optional<std::string> {
                                   if (std::string(name) == "XDG_DATA_HOME") return base.string();
                                   if (std::string(name) == "XDG_CACHE_HOME") return cache.string();
                                   return std::nullopt;
                                 });
}

}  // namespace quarl::testing
