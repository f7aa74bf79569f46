#include "archive/export_commands/export_everything.h"

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "base/echo.h"
#include "base/product.h"
#include "base/unicode.h"
#include "library/store/notes_store.h"
#include "archive/export/names.h"
#include "archive/export/sink.h"
#include "archive/export/walk.h"
#include "archive/export/write_zip.h"
#include "archive/export_commands/page_files.h"
#include "framework/plugins.h"
#include "process/paths.h"
#include "clock/clock.h"
#include "files/files.h"
#include "files/ops.h"
#include "library/store/library.h"

namespace quarl::export_commands {
namespace {

namespace fs = std::filesystem;

// Removes the archive again, and only while the name still is the file
// made here (any file, when its identity could not be read), so a device,
// a pipe or a file someone put there since is left alone. Best effort: the
// failure answered is the export's own.
void remove_made(files::Folder& folder, const std::string& name, std::optional<files::FileId> id) {
  auto now = folder.stat(name);
  if (!now || now->kind != files::Kind::file || (id && now->id != *id)) return;
  (void)folder.remove(name);
}

std::optional<std::string> refused_page_file(const std::vector<PageFile>& files) {
  for (const auto& f : files) {
    if (!is_page_file_name(f.name)) return "not a file the export carries: " + f.name;
  }
  return std::nullopt;
}

// What the archive is written with, as the body was handed it.
struct Archiving {
  files::Files& files;
  clock::Clock& clock;
  std::int64_t started_ms;
  library::NotesStore& store;
  const paths::Resolved& data;
  const process::Emit& emit;
};

// The sources listed and the archive written into `out` and closed; the
// file is let go before this answers, whatever the answer.
std::expected<export_::ExportOutcome, std::string> write_archive(const Archiving& with,
                                                                 ExportState& state,
                                                                 ExportRequest request,
                                                                 std::unique_ptr<export_::Sink> out,
                                                                 files::FileId leave_out) {
  std::vector<export_::ExportItem> items;
  items.reserve(request.files.size());
  for (auto& f : request.files) items.push_back({.path = f.name, .bytes = std::move(f.text)});

  const fs::path library = with.store.hold()->vault().root();
  const paths::Resolved& data = with.data;
  if (!data) return std::unexpected(data.error());
  const std::vector<export_::ExportSource> sources = {
      {.folder = library, .prefix = "Library"},
      {.folder = *data / "images", .prefix = "images"},
      {.folder = *data / "video", .prefix = "video"},
      {.folder = *data / "recordings", .prefix = "recordings"},
  };
  // The archive itself is left out, should it be saved inside a folder
  // that is exported: read while it grows, it would fill the disk.
  auto listed = export_::walk(with.files, sources, leave_out);
  if (!listed) return std::unexpected("The notes could not be listed: " + listed.error().text);

  const export_::ManifestBase base{
      .app = std::string(base::PRODUCT_NAME),
      .binary = std::string(export_::BINARY_VERSION),
      .exported = request.exported_at,
      .page = request.page,
  };
  return export_::write_zip(
      std::move(out), request.name, *listed, items, base, with.started_ms, request.offset_minutes,
      state.cancel,
      [&with](const export_::ExportProgress& p) { export_::emit_progress(with.emit, p); },
      with.files, with.clock);
}

}  // namespace

std::expected<std::optional<export_::ExportOutcome>, std::string> export_everything(
    framework::Dialogs* dialogs, files::Files& files, clock::Clock& clock,
    library::NotesStore& store, paths::Resolved data, process::Emit emit, process::LongJobs& jobs,
    const process::ExitLatch& latch, ExportState& state, ExportRequest request) {
  // The exit raises the cancel flag and waits for this run's mark, so an
  // export under way stops at its next test and takes its file with it.
  const auto run = state.begin(jobs, latch, "exporting");
  if (!run) return std::unexpected(std::string(ALREADY_UNDER_WAY));

  if (dialogs == nullptr) return std::unexpected(std::string("The save dialog is not available."));
  auto choice =
      dialogs->save_file("Export everything", request.name,
                         framework::Dialogs::Filter{.label = "Zip archive", .extensions = {"zip"}});
  if (!choice) return std::unexpected(std::move(choice.error()));
  if (!*choice) return std::optional<export_::ExportOutcome>{};
  // The archive's own time is the moment the user confirmed the place,
  // read once: the listing and writing after it may take minutes, and a
  // dialog left open as long, so neither moves it.
  const std::int64_t confirmed_ms = clock.now_ms();
  const fs::path chosen = **choice;

  // The request is checked before the file is made: a refused one leaves
  // whatever the user agreed to replace as it was.
  if (!export_::is_archive_name(request.name)) {
    return std::unexpected("not an archive name: " + base::echoed(request.name));
  }
  if (auto refused = refused_page_file(request.files)) return std::unexpected(std::move(*refused));

  fs::path place = chosen;
  // A link the user chose is theirs: the archive goes where it points, as a
  // save through it always has.
  if (auto real = files.canonical(chosen); real && *real != chosen) {
    if (auto st = files.stat(*real); st && st->kind == files::Kind::file) place = *real;
  }
  const fs::path folder_path = place.has_parent_path() ? place.parent_path() : fs::path(".");
  // The folder is opened once and the archive reached from it by name, so
  // what is renamed into place, or removed on a failure, is what the export
  // made.
  auto folder = files.open_folder(folder_path);
  if (!folder) return std::unexpected(export_::io_message(folder.error()));
  const std::string name = place.filename().string();
  // A file there is what the user agreed to replace: it stays until the
  // whole archive is renamed over it. Anything else (a folder, a device, a
  // FIFO, a link to none of these) stays, and the export is refused.
  std::optional<files::FileId> replaced;
  if (auto there = (*folder)->stat(name); there) {
    if (there->kind == files::Kind::folder) {
      return std::unexpected(export_::io_message(files::os_error(EISDIR)));
    }
    if (there->kind != files::Kind::file) {
      return std::unexpected(
          export_::io_message(files::IoError{EINVAL, "the chosen place is not a file"}));
    }
    replaced = there->id;
  }
  // An export killed half-way left its temporary file here; one younger
  // than a minute may be another writer's under way.
  (void)files::sweep_temporaries(files, folder_path, confirmed_ms - library::STALE_TEMPORARY_MS,
                                 false);

  // The archive is written aside under the whole-file write's temporary
  // name and renamed over the chosen name only once it is whole and on the
  // disk, so the chosen place never holds half an archive.
  const std::string temporary = files::temporary_name();
  auto created = (*folder)->create(temporary, 0644);
  if (!created) return std::unexpected(export_::io_message(created.error()));
  auto made = (*created)->stat();
  if (!made) {
    created->reset();
    remove_made(**folder, temporary, std::nullopt);
    return std::unexpected(export_::io_message(made.error()));
  }
  const files::FileId id = made->id;

  // The file being replaced is left out of the archive, as it was when it
  // went first; the temporary file the walk skips by its name.
  const Archiving with{.files = files,
                       .clock = clock,
                       .started_ms = confirmed_ms,
                       .store = store,
                       .data = data,
                       .emit = emit};
  auto outcome = write_archive(with, state, std::move(request),
                               std::make_unique<export_::FileSink>(std::move(*created)),
                               replaced.value_or(id));
  bool in_place = false;
  if (outcome) {
    if (auto moved = (*folder)->rename(temporary, name); !moved) {
      outcome = std::unexpected(export_::io_message(moved.error()));
    } else {
      in_place = true;
      // The archive's name lasts a power cut only once its folder is
      // synced. Unsynced, it is taken away again and the failure answered,
      // since an answer must hold for what a reader finds after a power
      // cut; the file it replaced is gone by then either way.
      if (auto synced = (*folder)->sync(); !synced) {
        outcome = std::unexpected(export_::io_message(synced.error()));
      }
    }
  }
  if (!outcome) {
    remove_made(**folder, in_place ? name : temporary, id);
    return std::unexpected(std::move(outcome.error()));
  }
  // The answer names the file the user chose, which need not be the name
  // the page proposed; the archive's folder inside keeps the proposed one.
  outcome->name = unicode::lossy_utf8(chosen.filename().native());
  return std::optional<export_::ExportOutcome>(std::move(*outcome));
}

std::expected<void, std::string> export_fd(ExportRequest, std::int32_t) {
  return std::unexpected(std::string(ONLY_ANDROID));
}

void export_cancel(ExportState& state) { state.raise_cancel(); }

}  // namespace quarl::export_commands
