#include "app/setup.h"

#include <memory>

#include "llm/ai_commands/state.h"
#include "llm/engine.h"
#include "llm/model.h"
#include "speech/capture_commands/models.h"
#include "speech/capture_commands/state.h"
#include "library/location/open_notes_store.h"
#include "process/exiting.h"
#include "process/long_jobs.h"
#include "process/paths.h"
#include "archive/backup/volumes.h"
#include "archive/backup_commands/state.h"
#include "archive/export_commands/state.h"
#include "base/settings.h"
#include "library/location/folder_pick.h"
#include "app/commands/table.h"
#include "app/links/links.h"
#include "app/note_parts.h"
#include "files/files.h"
#include "models/model_downloads/manifest_mirrors.h"
#include "models/model_downloads/settings.h"
#include "ota/model_services.h"
#include "ota/state.h"
#include "speech/system_audio/state.h"
#include "speech/whisper/counted_take.h"
#include "media/videos/launch_sweep.h"
#include "web/geocode/settings.h"
#include "web/link_preview/settings.h"
#include "web/notion/settings.h"
#include "web/slack/settings.h"

namespace quarl::app {
namespace {

using Done = std::expected<void, std::string>;

// What every long job and the exit share: the latch and the list of jobs
// under way.
Done ground(const framework::App& app) {
  app.manage(std::make_shared<process::ExitLatch>());
  app.manage(std::make_shared<process::LongJobs>());
  return {};
}

template <class T>
Done registered(const framework::App& app) {
  app.manage(std::make_shared<T>());
  return {};
}

// Captures decode with the speech engine, and the speech models download
// from the fixed mirrors setup read. A speech model's part file that a
// killed download left goes now, before any download can start, and so
// does every append to a take that a kill cut short, before the page can
// read the take.
Done capture_state(const framework::App& app, const Seams& seams,
                   const model_downloads::FixedMirrors& fixed) {
  auto state = std::make_shared<capture_commands::CaptureState>(capture_commands::speech_engine());
  state->model_server = fixed.model_server;
  state->speech_model_hub = fixed.speech_model_hub;
  capture_commands::remove_stale_parts(paths::models_dir(app.path()), *state, seams.files);
  if (auto recordings = paths::recordings_dir(app.path())) {
    whisper::wav::settle_left_appends(*recordings, seams.files);
  }
  app.manage(std::move(state));
  return {};
}

// The note commands' neighbours come with the store they serve, and only
// once it has opened: a start that fails here registers nothing.
Done notes_store(const framework::App& app, const Seams& seams) {
  if (auto opened = library::open_notes_store(app, seams.files, seams.locks, seams.clock); !opened)
    return opened;
  manage_note_parts(app, seams.files);
  return {};
}

Done install_links(const framework::App& app) {
  links::install(app);
  return {};
}

// The disk the application keeps its data on is never offered as a backup
// drive, whatever the kernel says of it. The drives are the system's,
// read through the seams' files.
Done backup_state(const framework::App& app, const Seams& seams) {
  if (auto data = paths::data_dir(app.path())) backup::never_offer_disk_of(*data);
  app.manage<backup::VolumeSource>(std::make_shared<backup::LinuxVolumes>(seams.files));
  app.manage(std::make_shared<backup_commands::BackupState>());
  return {};
}

// A web client's settings are read from the environment here, once: a
// refused value is told at start, and a change after start is not taken.
template <class Settings, Settings (*read)(const base::Environment&)>
decltype(SetupStep::run) web_settings(base::Environment environment) {
  return [environment = std::move(environment)](const framework::App& app) -> Done {
    app.manage(std::make_shared<Settings>(read(environment)));
    return {};
  };
}

// The language models' jobs and the cell their engine starts in at the first
// job, over the seams' files and clock, with their catalogue (its hub, read
// from the settings once) and the fixed mirrors their downloads try after
// the manifest's.
Done language_models(const framework::App& app, const Seams& seams,
                     std::shared_ptr<model_downloads::FixedMirrors> fixed) {
  app.manage(std::make_shared<ai_commands::AiState>());
  app.manage(std::make_shared<llm::engine::Cell>(seams.engine(seams.files, seams.clock)));
  app.manage(std::make_shared<llm::model::Catalogue>(
      llm::model::compiled_in(llm::model::model_hub(seams.environment))));
  app.manage(std::move(fixed));
  return {};
}

// Not waited for, and a thread that cannot start is let go. The thread
// holds a handle to the application, so the notes store it asks stays
// while it runs.
Done start_film_sweep(const framework::App& app, const Seams& seams) {
  videos::start_sweep({.folders = videos::swept_folders(app.path()),
                       .store = app.state<library::NotesStore>(),
                       .owner = std::make_shared<const framework::App>(app)},
                      seams.clock, seams.files);
  return {};
}

}  // namespace

std::vector<SetupStep> setup_steps(const Seams& seams, ota::Trust trust) {
  // Read from the settings once, for the speech and the language models'
  // downloads alike.
  auto fixed = std::make_shared<model_downloads::FixedMirrors>(
      model_downloads::fixed_mirrors(seams.environment));
  // The update state, and with it what the update code offers the model
  // downloads: the mirrors it remembers from verified manifests, read from
  // the update folder at each download. The update commands read their
  // sources' setting on each call, from the environment registered here.
  auto ota_state = [trust = std::move(trust), files = &seams.files,
                    environment = seams.environment](const framework::App& app) -> Done {
    app.manage(std::make_shared<ota::OtaState>(trust));
    app.manage(std::make_shared<base::Environment>(environment));
    app.manage(std::make_shared<model_downloads::ManifestMirrors>(
        [folder = paths::ota_dir(app.path()), files]() -> std::vector<std::string> {
          return ota::services(folder, *files).model_mirrors;
        }));
    return {};
  };
  return {
      {"seams",
       [seams](const framework::App& app) -> Done {
         manage_seams(app, seams);
         return {};
       }},
      {"ExitLatch, LongJobs", ground},
      {"NotesStore", [seams](const framework::App& app) { return notes_store(app, seams); }},
      {"FolderPick", registered<library::FolderPick>},
      {"CaptureState",
       [seams, fixed](const framework::App& app) { return capture_state(app, seams, *fixed); }},
      {"SystemAudio", registered<system_audio::SystemAudio>},
      {"AiState",
       [seams, fixed](const framework::App& app) { return language_models(app, seams, fixed); }},
      {"OtaState", std::move(ota_state)},
      {"Waiting", install_links},
      {"film sweep", [seams](const framework::App& app) { return start_film_sweep(app, seams); }},
      {"ExportState", registered<export_commands::ExportState>},
      {"BackupState", [seams](const framework::App& app) { return backup_state(app, seams); }},
      {"notion::Settings",
       web_settings<notion::Settings, notion::read_settings>(seams.environment)},
      {"slack::Settings", web_settings<slack::Settings, slack::read_settings>(seams.environment)},
      {"geocode::Settings",
       web_settings<geocode::Settings, geocode::read_settings>(seams.environment)},
      {"link_preview::Settings", registered<link_preview::Settings>},
      {"every state", commands::every_state_managed},
  };
}

std::expected<void, std::string> setup(const framework::App& app, const Seams& seams,
                                       const ota::Trust& trust) {
  for (const auto& step : setup_steps(seams, trust)) {
    if (auto done = step.run(app); !done) return done;
  }
  return {};
}

}  // namespace quarl::app
