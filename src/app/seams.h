#pragma once
// The seams the application's work goes through to the system: the files,
// the clock, the folder locks, the environment its settings are read from
// and the language-model engine's settings. The assembly is the one place
// that picks them: the running application takes the system's, and a test
// its twins. The files, the clock and the locks are registered as states
// before every other step of setup, so the command table hands them to the
// bodies as it hands the states in; setup reads the environment and starts
// the engine's cell from the rest.

#include <functional>

#include "base/settings.h"
#include "clock/clock.h"
#include "files/files.h"
#include "files/folder_lock.h"
#include "framework/app.h"
#include "llm/engine.h"

namespace quarl::app {

// The engine's settings over the files and the clock it is given, the
// seams' own: its runner, and the machine its reports read.
using EngineSettings = std::function<llm::engine::Settings(files::Files&, clock::Clock&)>;

struct Seams {
  files::Files& files;
  clock::Clock& clock;
  files::FolderLocks& locks;
  base::Environment environment;
  EngineSettings engine;
};

// The system's own: the engine runs on llama.cpp.
Seams system_seams();

// Registers each seam under its own type (files::Files, clock::Clock,
// files::FolderLocks). The application does not own them: they outlive it.
void manage_seams(const framework::App& app, const Seams& seams);

}  // namespace quarl::app
