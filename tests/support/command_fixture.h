#pragma once
// An application with the command surface as its invoke handler and every
// state the commands look up registered as it starts, the seams among them
// (or none of them). The
// notes store opens the app's own library in the harness's data folder,
// unless the test hands in an opener of its own; the note commands'
// neighbours are the assembly's own (app/note_parts.h), unless the test
// hands in its own media.

#include <memory>

#include "llm/ai_commands/state.h"
#include "llm/engine.h"
#include "llm/model.h"
#include "models/model_downloads/manifest_mirrors.h"
#include "models/model_downloads/settings.h"
#include "speech/capture_commands/state.h"
#include "app/commands/handler.h"
#include "app/commands/table.h"
#include "app/seams.h"
#include "process/exiting.h"
#include "process/long_jobs.h"
#include "base/settings.h"
#include "app/note_parts.h"
#include "library/commands/note_media.h"
#include "library/location/open_notes_store.h"
#include "archive/backup/volumes.h"
#include "archive/backup_commands/state.h"
#include "archive/export_commands/state.h"
#include "framework/builder.h"
#include "framework/testing/harness.h"
#include "library/location/folder_pick.h"
#include "app/links/waiting.h"
#include "ota/state.h"
#include "speech/system_audio/state.h"
#include "web/geocode/settings.h"
#include "web/link_preview/settings.h"
#include "web/notion/settings.h"
#include "web/slack/settings.h"

namespace quarl::testing {

struct States {
  std::shared_ptr<export_commands::ExportState> exporting =
      std::make_shared<export_commands::ExportState>();
  std::shared_ptr<backup_commands::BackupState> backing_up =
      std::make_shared<backup_commands::BackupState>();
  library::LibraryOpener open_library{};                      // empty: the app's own library
  std::shared_ptr<library::NoteMedia> media{};                // none: the assembly's
  std::shared_ptr<capture_commands::CaptureState> capture{};  // none: one on the real speech
  files::FolderLocks* locks = nullptr;                        // none: the system's
  files::Files* files = nullptr;                              // none: the system's
  clock::Clock* clock = nullptr;                              // none: the system's
  std::shared_ptr<backup::VolumeSource> volumes{};            // none: the system's
};

inline framework::Builder surface(bool with_states, States states = {}) {
  framework::Builder b;
  if (with_states) {
    b.setup([states](const framework::App& app) -> std::expected<void, std::string> {
      const app::Seams system = app::system_seams();
      const app::Seams seams{.files = states.files ? *states.files : system.files,
                             .clock = states.clock ? *states.clock : system.clock,
                             .locks = states.locks ? *states.locks : system.locks,
                             .environment = system.environment,
                             .engine = system.engine};
      app::manage_seams(app, seams);
      app.manage(std::make_shared<process::ExitLatch>());
      app.manage(std::make_shared<process::LongJobs>());
      if (auto opened = library::open_notes_store(app, seams.files, seams.locks, seams.clock,
                                                  states.open_library);
          !opened)
        return opened;
      // First, so it stays: the registry keeps the first of a type.
      if (states.media) app.manage(states.media);
      app::manage_note_parts(app, seams.files);
      app.manage(std::make_shared<library::FolderPick>());
      app.manage(states.capture ? states.capture
                                : std::make_shared<capture_commands::CaptureState>(
                                      capture_commands::speech_engine()));
      app.manage(std::make_shared<system_audio::SystemAudio>());
      app.manage(std::make_shared<ai_commands::AiState>());
      app.manage(std::make_shared<llm::engine::Cell>(
          llm::engine::system_settings(seams.files, seams.clock)));
      app.manage(std::make_shared<llm::model::Catalogue>(
          llm::model::compiled_in(llm::model::model_hub(base::system_environment))));
      app.manage(std::make_shared<model_downloads::FixedMirrors>(
          model_downloads::fixed_mirrors(base::system_environment)));
      app.manage(std::make_shared<model_downloads::ManifestMirrors>());
      app.manage(std::make_shared<ota::OtaState>());
      app.manage(std::make_shared<base::Environment>(base::system_environment));
      app.manage(std::make_shared<links::Waiting>());
      app.manage(states.exporting);
      app.manage(states.backing_up);
      app.manage<backup::VolumeSource>(
          states.volumes ? states.volumes : std::make_shared<backup::LinuxVolumes>(seams.files));
      // The web clients' built-in settings: a test never reads the environment.
      app.manage(std::make_shared<notion::Settings>());
      app.manage(std::make_shared<slack::Settings>());
      app.manage(std::make_shared<geocode::Settings>());
      app.manage(std::make_shared<link_preview::Settings>());
      // As the real setup ends: a row whose state this list forgot fails here.
      return commands::every_state_managed(app);
    });
  }
  b.invoke_handler(commands::invoke_handler);
  return b;
}

}  // namespace quarl::testing
