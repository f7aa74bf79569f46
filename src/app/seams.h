#pragma once
// The seams the application's work goes through to the system: the files,
// the clock and the folder locks. The assembly is the one place that picks
// them: the running application takes the system's, and a test its twins.
// They are registered as states before every other step of setup, so the
// command table hands them to the bodies as it hands the states in.

#include "clock/clock.h"
#include "files/files.h"
#include "files/folder_lock.h"
#include "framework/app.h"

namespace quarl::app {

struct Seams {
  files::Files& files;
  clock::Clock& clock;
  files::FolderLocks& locks;
};

// The system's own.
Seams system_seams();

// Registers each seam under its own type (files::Files, clock::Clock,
// files::FolderLocks). The application does not own them: they outlive it.
void manage_seams(const framework::App& app, const Seams& seams);

}  // namespace quarl::app
