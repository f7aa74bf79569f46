/*
 * Carries the page's change of library folder from choice to switch. choose_folder asks the
 * person, checks the folder and parks it in the FolderPick; move_to takes it out and switches with
 * a copy, while use_app_folder switches back without needing a pick. Both end in switch_to, which
 * opens the target, copies, saves the choice, removes the moved notes and only then replaces the
 * library inside the NotesStore. The pick's lock and the store's hold are never held together
 * here.
 */
#include "library/location/library_folder.h"

#include "base/mutex.h"
#include "base/product.h"
#include "files/files.h"
#include "files/folder_lock.h"
#include "framework/plugins.h"
#include "library/location/describe_root.h"
#include "library/location/inside.h"
#include "library/location/launch.h"
#include "library/location/relocate.h"
#include "library/location/root_file.h"
#include "library/location/root_index.h"
#include "library/store/write_lock.h"
#include "process/paths.h"

namespace quarl::library {
namespace fs = std::filesystem;
namespace {

// A path that cannot be resolved is compared as given, so the caller gets an answer instead of an
// error.
fs::path canonical_or_given(const fs::path& path, files::Files& files) {
  auto real = files.canonical(path);
  return real ? *real : path;
}

// A folder whose notes another window has open: switching there would
// leave two windows saving over one library.
constexpr std::string_view FOLDER_HELD_ELSEWHERE =
    "Another window of " QUARL_PRODUCT_NAME " has that folder's notes open.";

// The lock asked about is the one on the folder's meta directory, not on the folder itself.
bool held_elsewhere(const fs::path& folder, files::FolderLocks& locks) {
  return files::held_elsewhere(locks, FsVault::meta_dir_of(folder));
}

// A failed stat counts as not a folder, the same as a path that names a file.
bool is_folder(const fs::path& path, files::Files& files) {
  auto st = files.stat(path);
  return st && st->kind == files::Kind::folder;
}

// The description of the chosen folder, under the notes store's lock.
std::expected<FolderInfo, std::string> describe_choice(library::NotesStore& store,
                                                       const fs::path& data_dir,
                                                       const fs::path& chosen, files::Files& files,
                                                       clock::Clock& clock) {
  auto held = store.hold();
  // Must come before the overlap test, which is also true for equal folders and would answer with
  // the wrong reason. Both sides are made canonical, so a link to the current folder is recognised
  // as that folder.
  if (canonical_or_given(held->vault().root(), files) == canonical_or_given(chosen, files)) {
    return std::unexpected(std::string("That folder is already where your notes are."));
  }
  if (is_inside(held->vault().root(), chosen, files)) {
    return std::unexpected(
        std::string("That folder is inside the library, or holds it. Choose one beside it."));
  }
  // Needed besides the test above because the open library may be a chosen folder far from the
  // application data, and then only this test keeps the new one out of it.
  if (is_inside(data_dir, chosen, files)) {
    return std::unexpected("That folder is in " + std::string(base::PRODUCT_NAME) +
                           "'s own storage, or holds it. Choose a folder of yours.");
  }
  // Only looked at: nothing is made in a folder the person has not
  // confirmed yet.
  FsVault vault(chosen, files, PlaceholderWait{.clock = clock::borrowed(clock)});
  auto listed = vault.list();
  if (!listed)
    return std::unexpected(path_text(chosen) + " could not be read: " + listed.error().text);

  FolderInfo info;
  info.path = path_text(chosen);
  info.name = folder_name(chosen);
  // The number of files the vault lists in the chosen folder, whereas notes below counts those in
  // the library now open.
  info.markdown = listed->size();
  info.obsidian = is_folder(chosen / ".obsidian", files);
  // A failed count shows as 0 and does not stop the choice.
  info.notes = relocate::count_notes(*held).value_or(0);
  return info;
}

// The page's answer to a switch: its counts and where the library is now.
std::expected<Relocated, std::string> switched(const fs::path& data_dir, files::Files& files,
                                               files::FolderLocks& locks, clock::Clock& clock,
                                               library::NotesStore& store, const Root& target,
                                               bool copy) {
  auto moved = switch_to(data_dir, files, locks, clock, store, target, copy);
  if (!moved) return moved;
  // switch_to took its own hold and released it on returning, so taking the store again here does
  // not wait on itself. What is held now is the new library, so the status describes the place
  // after the switch.
  auto held = store.hold();
  moved->status = describe_root(data_dir, *held, files);
  return moved;
}

}  // namespace

std::expected<std::optional<FolderInfo>, std::string> choose_folder(
    framework::Dialogs* dialogs, const paths::Resolved& data, files::Files& files,
    files::FolderLocks& locks, clock::Clock& clock, library::NotesStore& store, FolderPick& pick) {
  if (dialogs == nullptr)
    return std::unexpected(std::string("The folder dialog is not available."));
  // The dialog runs before the store is held, so note commands are not kept waiting while the
  // person decides.
  auto choice = dialogs->pick_folder("Choose a folder for your notes");
  if (!choice) return std::unexpected(std::move(choice.error()));
  // Closing the dialog without choosing is a success with no folder in it, and an earlier pick
  // stays as it was.
  if (!*choice) return std::optional<FolderInfo>{};
  const fs::path chosen = **choice;

  if (!data) return std::unexpected(data.error());
  if (!is_folder(chosen, files)) return std::unexpected(path_text(chosen) + " is not a folder.");
  if (held_elsewhere(chosen, locks)) return std::unexpected(std::string(FOLDER_HELD_ELSEWHERE));

  auto info = describe_choice(store, *data, chosen, files, clock);
  if (!info) return std::unexpected(std::move(info.error()));
  {
    // Reached only when every check has passed, so a refused folder never replaces an earlier
    // pick. The store's hold ended with describe_choice.
    base::MutexLock lock(pick.lock);
    pick.choice = root::Folder{chosen};
  }
  return std::optional<FolderInfo>(std::move(*info));
}

std::expected<Relocated, std::string> move_to(const paths::Resolved& data, files::Files& files,
                                              files::FolderLocks& locks, clock::Clock& clock,
                                              library::NotesStore& store, FolderPick& pick) {
  std::optional<Root> picked;
  {
    base::MutexLock lock(pick.lock);
    picked = std::move(pick.choice);
    // Moving from an optional leaves it engaged with a moved-from value, so it is emptied
    // explicitly. The pick is used up whatever follows: after any refusal below, the person has to
    // choose again.
    pick.choice.reset();
  }
  if (!picked) return std::unexpected(std::string("Choose a folder first."));
  // The root kept in the application-data folder; App when none is kept or
  // it cannot be read.
  if (!data) return std::unexpected(data.error());
  // Compares the saved choice, not the open library. If the saved folder was stood in for at
  // launch, picking it again is still refused here.
  if (*picked == root::load(*data, files)) {
    return std::unexpected(std::string("That folder is already where your notes are."));
  }
  // Held since it was chosen: refused in words (the opening below would
  // refuse it too, in the library's).
  if (const auto* folder = std::get_if<root::Folder>(&*picked);
      folder && held_elsewhere(folder->path, locks)) {
    return std::unexpected(std::string(FOLDER_HELD_ELSEWHERE));
  }
  return switched(*data, files, locks, clock, store, *picked, true);
}

// Leaves any pending pick alone. With copy false the library only changes place, and the notes
// stay in the folder being left.
std::expected<Relocated, std::string> use_app_folder(const paths::Resolved& data,
                                                     files::Files& files, files::FolderLocks& locks,
                                                     clock::Clock& clock,
                                                     library::NotesStore& store, bool copy) {
  if (!data) return std::unexpected(data.error());
  return switched(*data, files, locks, clock, store, Root{root::App{}}, copy);
}

// Holds the store and the write lock from start to end, so no note command sees a half-made
// switch. Each step that can stop the switch comes before the first removal, so an early return
// leaves the old library open with its notes in place.
std::expected<Relocated, std::string> switch_to(const fs::path& data_dir, files::Files& files,
                                                files::FolderLocks& locks, clock::Clock& clock,
                                                library::NotesStore& store, const Root& target,
                                                bool copy) {
  // Released in the reverse order: the write lock first.
  auto held = store.hold();
  WriteGuard write = write_lock();

  // Opened beside the current library, which stays in use if this fails.
  auto opened = open_folder(data_dir, target, files, locks, clock);
  if (!opened) return std::unexpected("That folder could not be opened: " + opened.error());
  Library& next = *opened;

  Relocated counts;
  std::vector<relocate::Moved> moved;
  // The app's own folder is already open: it is not copied onto itself.
  const bool onto_itself = std::holds_alternative<root::App>(target) && held->owned();
  if (copy && !onto_itself) {
    auto copied = relocate::copy_library(*held, next);
    if (!copied) return std::unexpected("Nothing was moved: " + copied.error().text());
    counts.notes = copied->notes;
    counts.adopted = copied->adopted;
    counts.renamed = copied->renamed;
    counts.same = copied->same;
    moved = std::move(copied->moved);
  }
  // Saved after the copy and before the removal. Saved earlier, a failed copy would leave the next
  // launch pointing at a folder without the notes; removed earlier, a failed save would leave it
  // pointing at a folder already emptied.
  if (auto kept = root::save(target, data_dir, files); !kept) {
    return std::unexpected(
        "The notes are copied, but the choice could not be kept, so nothing was moved: " +
        kept.error());
  }
  // Works from the list the copy returned, so without a copy the list is empty and the old notes
  // stay.
  counts.removed = relocate::remove_moved(*held, moved);

  // A blank note the page has open stays a draft, with its draft rules.
  for (auto& [id, note] : held->drafts()) next.drafts().insert_or_assign(id, std::move(note));
  held->drafts().clear();
  // merge moves over only the ids the new set lacks: with a and b here and b already there, a
  // moves and b stays behind, which the clear below drops.
  next.born_drafts().merge(held->born_drafts());
  held->born_drafts().clear();

  *held = std::move(next);
  return counts;
}

// Takes its arguments unused and always answers with the refusal.
std::expected<void, std::string> library_inspect(NotesStore&, FolderPick&, std::string) {
  return std::unexpected(std::string("Only the Android app chooses a folder through its picker."));
}

}  // namespace quarl::library
