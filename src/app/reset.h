#pragma once
// Starting over on this device: the command reset_local_data. It forgets a
// library folder the user chose (whose notes stay on disk, untouched),
// empties the library, and removes the recordings, pictures, films, picked
// files, recording jobs and the saved Notion and Slack sign-ins; with
// `models` it also removes the downloaded models.
//
// It leaves the update bundles and their state ("ota"), the downloaded
// application packages ("updates" in the cache), the old notes database and
// the window engine's own data ("webview"), whose page settings the page
// clears itself.
//
// Nothing is undone when a step fails: the steps before it stay done, and
// since removing what is already gone counts as done, calling it again goes
// on from where it stopped.

#include <expected>
#include <string>

#include "clock/clock.h"
#include "files/files.h"
#include "files/folder_lock.h"
#include "library/store/notes_store.h"
#include "process/paths.h"

namespace quarl::app {

// Answers the first failing step's sentence:
//   "could not forget the library's folder: <cause>"
//   the library's own text ("the library's files: ...", ...)
//   "could not remove the <label> at <folder>: <cause>", with the labels
//     "library's index", "recordings", "pictures", "videos", "picked files",
//     "jobs" and "models"
//   "could not forget the Notion account: <cause>"
//   "could not forget the Slack webhooks: <cause>"
// A folder that cannot be resolved is skipped without a word. Everything
// goes through `files`; the app's own library reopens held through `locks`.
std::expected<void, std::string> reset_local_data(
    files::Files& files, files::FolderLocks& locks, clock::Clock& clock, library::NotesStore& store,
    const paths::Resolved& data_dir, const paths::Resolved& recordings_dir,
    const paths::Resolved& images_dir, const paths::Resolved& video_dir,
    const paths::Resolved& jobs_dir, const paths::Resolved& picked_dir,
    const paths::Resolved& models_dir, bool models);

}  // namespace quarl::app
