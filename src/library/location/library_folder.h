#pragma once
// Choosing the library's folder and switching the library to it (or back
// to the app's own folder). A folder the person chose is never emptied:
// only the app's own folder gives up the notes it copied out. Every failure
// is one sentence for the page.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "clock/clock.h"
#include "files/files.h"
#include "files/folder_lock.h"
#include "library/store/notes_store.h"
#include "framework/plugins.h"
#include "library/location/folder_pick.h"
#include "library/location/location_answers.h"
#include "library/location/root.h"
#include "process/paths.h"

namespace quarl::library {

// Each takes the application-data folder `data` (its failure is the
// answer), looks at folders through `files` and asks `locks` whether
// another window holds a library's folder.

// Shows the folder dialog (no lock held while it is open), checks the
// chosen folder against the library's own folder and the app's storage,
// describes it, and keeps it in `pick` as the dialog answered it. None when
// the dialog was closed; a refusal leaves `pick` as it was. Without
// `dialogs` the folder dialog is not available.
std::expected<std::optional<FolderInfo>, std::string> choose_folder(
    framework::Dialogs* dialogs, const paths::Resolved& data, files::Files& files,
    files::FolderLocks& locks, clock::Clock& clock, library::NotesStore& store, FolderPick& pick);

// Switches the library to the folder kept in `pick`, copying every note
// into it. The pick is used up whatever follows.
std::expected<Relocated, std::string> move_to(const paths::Resolved& data, files::Files& files,
                                              files::FolderLocks& locks, clock::Clock& clock,
                                              library::NotesStore& store, FolderPick& pick);

// Switches back to the app's own folder, copying the notes there when
// `copy` says so.
std::expected<Relocated, std::string> use_app_folder(const paths::Resolved& data,
                                                     files::Files& files, files::FolderLocks& locks,
                                                     clock::Clock& clock,
                                                     library::NotesStore& store, bool copy);

// Opens `target`, copies the open library into it (unless `copy` is false,
// or the target is the app's own folder and that is what is open), keeps
// the choice, takes the copied notes out of the app's own folder when that
// is what is left, carries the drafts over and puts the target in place.
// Answers the counts; `status` is left for the caller. Until the choice is
// kept, the open library and the kept choice stay as they were.
std::expected<Relocated, std::string> switch_to(const std::filesystem::path& data_dir,
                                                files::Files& files, files::FolderLocks& locks,
                                                clock::Clock& clock, library::NotesStore& store,
                                                const Root& target, bool copy);

// Only a phone chooses its folder through a document picker: the refusal.
std::expected<void, std::string> library_inspect(NotesStore& store, FolderPick& pick,
                                                 std::string uri);

}  // namespace quarl::library
