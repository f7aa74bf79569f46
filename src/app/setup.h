#pragma once
// The setup step: run once by the framework on the event loop's thread,
// when the loop is ready and the window exists, before any page call. It
// opens the library and registers every shared state, in a fixed order;
// each lives until the process ends and none is ever replaced. Only the
// library's opening and the last step's check can fail; the opening then
// leaves nothing of its own registered, and either way start-up ends with
// exit code 101.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/seams.h"
#include "framework/app.h"
#include "ota/trust.h"

namespace quarl::app {

struct SetupStep {
  std::string_view what;  // the state it registers, or what it starts
  std::function<std::expected<void, std::string>(const framework::App& app)> run;
};

// In the order setup runs them:
//   seams         files::Files, clock::Clock and files::FolderLocks
//                 (seams.h), as the assembly chose them
//   ExitLatch, LongJobs   the exit's latch and the long jobs under way
//   NotesStore    the library opened where the saved choice says; fails
//                 with "no app data directory: <cause>", "cannot create
//                 <folder>: <cause>" or the library's own text. With it,
//                 what the note commands ask of media and speech
//                 (note_parts.h: NoteMedia, NoteDeleted)
//   FolderPick, CaptureState, SystemAudio
//                 CaptureState with every take's append that a kill cut
//                 short settled (whisper::wav::settle_left_appends)
//   AiState       with the language-model engine's cell (llm::engine::Cell,
//                 its settings the seams' engine over their files and
//                 clock; the engine starts at the first job), the language
//                 models' Catalogue (its hub from QUARL_MODEL_HUB) and the
//                 fixed model mirrors (FixedMirrors), read from the
//                 environment once, here
//   OtaState      with the model downloads' ManifestMirrors, read from the
//                 update code's remembered services, and base::Environment,
//                 the seams', which the update commands read their
//                 sources' setting from on each call
//   Waiting       links::install: also takes in the start-up links
//   film sweep    the sweep thread, not waited for
//   ExportState, BackupState
//                 with the drives a backup may go to (backup::VolumeSource),
//                 the system's, read through the seams' files
//   notion::Settings, slack::Settings, geocode::Settings
//                 the web clients' settings, read from the environment
//                 once, here
//   link_preview::Settings  the preview's built-in values
//   every state   the command table's states all registered; fails with
//                 "setup registered no <type>, which <command> takes"
// Every step works through `seams`, the settings read from their
// environment; `trust` is whom the update state trusts documents and
// servers from.
std::vector<SetupStep> setup_steps(const Seams& seams, ota::Trust trust = ota::compiled_trust());

// Runs the steps in order, each after the one before has finished; stops at
// the first failure and answers its text.
std::expected<void, std::string> setup(const framework::App& app, const Seams& seams,
                                       const ota::Trust& trust = ota::compiled_trust());

}  // namespace quarl::app
