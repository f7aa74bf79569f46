#include "media/videos/launch_sweep.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "base/diag.h"
#include "files/ops.h"
#include "framework/thread_name.h"
#include "json/json.h"
#include "media/videos/orphans.h"
#include "media/videos/picked.h"
#include "media/videos/valid_name.h"

namespace quarl::videos {

namespace fs = std::filesystem;

namespace {

Orphans read_record(files::Files& files, const fs::path& path) {
  auto text = files::read_own(files, path);
  if (!text) return {};
  auto record = json::read_text<Orphans>(*text);
  if (!record) return {};
  return std::move(*record);
}

}  // namespace

std::vector<std::string> sweep_orphans(const fs::path& videos, std::uint64_t now_ms,
                                       library::NotesStore& store, files::Files& files,
                                       const std::function<bool()>& stop) {
  auto entries = files.list(videos);
  if (!entries) return {};
  const fs::path record_path = videos / ORPHANS_FILE;
  const Orphans old = read_record(files, record_path);
  // A last sweep later than now (a clock set back) does not hold it off.
  if (now_ms >= old.swept_at && now_ms - old.swept_at < SWEEP_EVERY_MS) return {};

  Orphans next{.swept_at = now_ms, .unnamed = {}};
  std::vector<std::string> removed;
  for (const files::Entry& e : *entries) {
    if (!valid_name(e.name)) continue;
    bool named = true;
    {
      library::NotesStore::Held library = store.hold();
      // Asked once the lock is had, since the wait for it may be long: an
      // exit begun meanwhile leaves what is left to the next launch, and the
      // record as it was, so no film loses its first-seen time.
      if (stop && stop()) return removed;
      auto in_use = library->image_in_use("(video/" + e.name + ")");
      // A failed query counts as named: the film stays.
      named = !in_use || *in_use;
    }
    if (named) continue;
    std::uint64_t first_seen = now_ms;
    if (auto seen = old.unnamed.find(e.name); seen != old.unnamed.end()) {
      first_seen = std::min(seen->second, now_ms);
    }
    if (now_ms - first_seen < UNNAMED_FOR_MS) {
      next.unnamed.emplace(e.name, first_seen);
    } else if (files.remove(videos / e.name)) {
      removed.push_back(e.name);
    }
  }
  (void)files::write_whole(files, record_path, json::to_compact(next));
  return removed;
}

SweptFolders swept_folders(const framework::PathResolver& paths) {
  return {.images = paths::images_dir(paths),
          .videos = paths::video_dir(paths),
          .recordings = paths::recordings_dir(paths),
          .picked = paths::picked_dir(paths)};
}

void sweep_leftovers(const SweptFolders& folders, std::int64_t now_ms, files::Files& files) {
  for (const paths::Resolved* folder : {&folders.images, &folders.videos, &folders.recordings}) {
    if (*folder)
      (void)files::sweep_temporaries(files, **folder, now_ms - library::STALE_TEMPORARY_MS, false);
  }
}

void sweep_thread(const SweepWork& work, clock::Clock& clock, files::Files& files,
                  guards::Mark mark, guards::Registry& marks) {
  try {
    sweep_leftovers(work.folders, clock.now_ms(), files);
    if (work.folders.picked) (void)sweep_picked(*work.folders.picked, clock.now_ms(), files);
    if (work.folders.videos && work.store != nullptr) {
      const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(clock.now_ms(), 0));
      (void)sweep_orphans(*work.folders.videos, now, *work.store, files,
                          [&marks] { return marks.last_begun() == "shutdown"; });
    }
  } catch (const std::exception& e) {
    diag(std::string(SWEEP_THREAD) + " failed: " + e.what());
  } catch (...) {
    diag(std::string(SWEEP_THREAD) + " failed");
  }
  mark.end();
}

void start_sweep(SweepWork work, clock::Clock& clock, files::Files& files,
                 guards::Registry& marks) {
  guards::Mark mark = marks.enter("sweeping");
  try {
    std::thread([work = std::move(work), &clock, &files, &marks, mark = std::move(mark)]() mutable {
      framework::name_this_thread(SWEEP_THREAD);
      sweep_thread(work, clock, files, std::move(mark), marks);
    }).detach();
  } catch (const std::system_error&) {
    // No thread: nothing is swept this launch, and the mark ends with it.
  }
}

}  // namespace quarl::videos
