/*
 * Wipes the local data step by step, stopping at the first failure and passing its text up. The
 * library goes first, while the store is held; its index folders, the media and job folders, the
 * account files and, on request, the models follow. The paths come in as resolve results and are
 * turned into optionals, so a step whose path is empty is passed over instead of failing.
 */
#include "app/reset.h"

#include <filesystem>
#include <optional>

#include "files/ops.h"
#include "files/files.h"
#include "library/location/launch.h"
#include "library/location/root_file.h"
#include "process/paths.h"

namespace quarl::app {
namespace {

using Folder = std::optional<std::filesystem::path>;

Folder known(const paths::Resolved& resolved) {
  return resolved ? Folder(*resolved) : std::nullopt;
}

// An unknown data folder gives an empty result, not a bare relative name: with /d the name
// slack.json becomes /d/slack.json, without it nothing.
Folder inside(const Folder& data, const char* name) {
  return data ? Folder(*data / name) : std::nullopt;
}

// Sends the library back to the application's own folder and empties it,
// with the store held: no note command runs meanwhile.
std::expected<void, std::string> empty_library(library::NotesStore& store, const Folder& data,
                                               files::Files& files, files::FolderLocks& locks,
                                               clock::Clock& clock) {
  // Kept until the function returns, so changing the library and emptying it happen under one
  // hold.
  auto library = store.hold();
  if (data) {
    // Choosing the application's own folder removes the saved choice.
    if (auto saved = library::root::save(library::root::App{}, *data, files); !saved) {
      return std::unexpected("could not forget the library's folder: " + saved.error());
    }
    // reset() below empties whichever library the store has, so the change to the application's
    // own folder must come before it.
    if (!library->owned()) {
      // The notes of the folder the user chose stay there, untouched.
      auto own = library::open_app_folder(*data, /*move=*/false, files, locks, clock);
      // The store's library is replaced only once the new one has opened; a failure leaves the old
      // one in place.
      if (!own) return std::unexpected(own.error());
      *library = std::move(*own);
    }
  }
  if (auto emptied = library->reset(); !emptied) return std::unexpected(emptied.error().text());
  return {};
}

std::expected<void, std::string> forget(files::Files& files, const Folder& file, const char* what) {
  if (!file) return {};
  if (auto gone = files::remove_if_present(files, *file); !gone) {
    return std::unexpected(std::string("could not forget the ") + what + ": " + gone.error().text);
  }
  return {};
}

}  // namespace

std::expected<void, std::string> reset_local_data(
    files::Files& files, files::FolderLocks& locks, clock::Clock& clock, library::NotesStore& store,
    const paths::Resolved& data_dir, const paths::Resolved& recordings_dir,
    const paths::Resolved& images_dir, const paths::Resolved& video_dir,
    const paths::Resolved& jobs_dir, const paths::Resolved& picked_dir,
    const paths::Resolved& models_dir, bool models) {
  const Folder data = known(data_dir);
  const Folder recordings = known(recordings_dir);
  const Folder images = known(images_dir);
  const Folder video = known(video_dir);
  const Folder jobs = known(jobs_dir);
  const Folder picked = known(picked_dir);
  const Folder notion = inside(data, "notion.json");
  const Folder slack = inside(data, "slack.json");
  const Folder model_files = known(models_dir);

  // The hold on the store ends when this returns, so the removals below run without it.
  if (auto emptied = empty_library(store, data, files, locks, clock); !emptied) return emptied;

  // Both folders share one label, so only the path in a failure's text tells them apart.
  for (const char* name : {"index", "trees"}) {
    if (auto gone = files::remove_tree_if_present(files, inside(data, name), "library's index");
        !gone) {
      return gone;
    }
  }
  // The rows point at the locals above, so no path is copied, and their order is the order of
  // removal: if the pictures fail, the recordings are already gone and the videos are still there.
  const std::pair<const Folder*, const char*> folders[] = {
      {&recordings, "recordings"}, {&images, "pictures"}, {&video, "videos"},
      {&picked, "picked files"},   {&jobs, "jobs"},
  };
  for (const auto& [folder, label] : folders) {
    if (auto gone = files::remove_tree_if_present(files, *folder, label); !gone) return gone;
  }
  if (auto gone = forget(files, notion, "Notion account"); !gone) return gone;
  if (auto gone = forget(files, slack, "Slack webhooks"); !gone) return gone;
  if (models) return files::remove_tree_if_present(files, model_files, "models");
  return {};
}

}  // namespace quarl::app
