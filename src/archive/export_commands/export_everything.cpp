#include "archive/export_commands/export_everything.h"

#include <atomic>
#include <filesystem>
#include <utility>
#include <vector>

#include "base/echo.h"
#include "library/notes_store.h"
#include "archive/export/names.h"
#include "archive/export/sink.h"
#include "archive/export/walk.h"
#include "archive/export/write_zip.h"
#include "archive/export_commands/page_files.h"
#include "framework/plugins.h"
#include "app/guards.h"
#include "app/paths.h"
#include "files/files.h"

namespace quarl::export_commands {
namespace {

namespace fs = std::filesystem;

// Lowers the under-way flag however the export ends.
class UnderWay {
 public:
  explicit UnderWay(ExportState& state) : state_(state) {}
  ~UnderWay() { state_.under_way.store(false); }
  UnderWay(const UnderWay&) = delete;
  UnderWay& operator=(const UnderWay&) = delete;

 private:
  ExportState& state_;
};

// Removes the archive again, and only while the name still is the file
// made here, so a device, a pipe or a file someone put there since is left
// alone. Best effort: the failure answered is the export's own.
void remove_made(files::Folder& folder, const std::string& name, files::FileId id) {
  auto now = folder.stat(name);
  if (!now || now->kind != files::Kind::file || now->id != id) return;
  (void)folder.remove(name);
}

std::optional<std::string> refused_page_file(const std::vector<PageFile>& files) {
  for (const auto& f : files) {
    if (!is_page_file_name(f.name)) return "not a file the export carries: " + f.name;
  }
  return std::nullopt;
}

std::expected<fs::path, std::string> library_folder(const framework::App& app) {
  auto* store = app.state<library::NotesStore>();
  if (store == nullptr) return std::unexpected(std::string("The notes are not open."));
  return store->hold()->vault().root();
}

// The sources listed and the archive written into `out` and closed; the
// file is let go before this answers, whatever the answer.
std::expected<export_::ExportOutcome, std::string> write_archive(const framework::App& app,
                                                                 ExportState& state,
                                                                 ExportRequest request,
                                                                 std::unique_ptr<export_::Sink> out,
                                                                 files::FileId id) {
  std::vector<export_::ExportItem> items;
  items.reserve(request.files.size());
  for (auto& f : request.files) items.push_back({.path = f.name, .bytes = std::move(f.text)});

  auto library = library_folder(app);
  if (!library) return std::unexpected(std::move(library.error()));
  auto data = paths::data_dir(app.path());
  if (!data) return std::unexpected(std::move(data.error()));
  const std::vector<export_::ExportSource> sources = {
      {.folder = *library, .prefix = "Library"},
      {.folder = *data / "images", .prefix = "images"},
      {.folder = *data / "video", .prefix = "video"},
      {.folder = *data / "recordings", .prefix = "recordings"},
  };
  // The archive itself is left out, should it be saved inside a folder
  // that is exported: read while it grows, it would fill the disk.
  auto listed = export_::walk(*state.files, sources, id);
  if (!listed) return std::unexpected("The notes could not be listed: " + listed.error().text);

  const export_::ManifestBase base{
      .app = "Pellow.md",
      .binary = std::string(export_::BINARY_VERSION),
      .exported = request.exported_at,
      .page = request.page,
  };
  return export_::write_zip(
      std::move(out), request.name, *listed, items, base, request.offset_minutes, state.cancel,
      [&app](const export_::ExportProgress& p) { export_::emit_progress(app, p); }, *state.files,
      *clock::or_system(state.clock));
}

}  // namespace

std::expected<std::optional<export_::ExportOutcome>, std::string> export_everything(
    const framework::App& app, ExportState& state, ExportRequest request) {
  if (state.under_way.exchange(true)) return std::unexpected(std::string(ALREADY_UNDER_WAY));
  const UnderWay under_way(state);
  // The exit raises the cancel flag and waits for this mark, so an export
  // under way stops at its next test and takes its file with it.
  const guards::Mark mark = guards::enter("exporting");
  state.cancel.exchange(false);

  auto* dialogs = app.plugin<framework::Dialogs>();
  if (dialogs == nullptr) return std::unexpected(std::string("The save dialog is not available."));
  auto choice =
      dialogs->save_file("Export everything", request.name,
                         framework::Dialogs::Filter{.label = "Zip archive", .extensions = {"zip"}});
  if (!choice) return std::unexpected(std::move(choice.error()));
  if (!*choice) return std::optional<export_::ExportOutcome>{};
  const fs::path chosen = **choice;

  // The request is checked before the file is made: a refused one leaves
  // whatever the user agreed to replace as it was.
  if (!export_::is_archive_name(request.name)) {
    return std::unexpected("not an archive name: " + base::echoed(request.name));
  }
  if (auto refused = refused_page_file(request.files)) return std::unexpected(std::move(*refused));

  files::Files& files = *state.files;
  fs::path place = chosen;
  // A link the user chose is theirs: the archive goes where it points, as a
  // save through it always has.
  if (auto real = files.canonical(chosen); real && *real != chosen) {
    if (auto st = files.stat(*real); st && st->kind == files::Kind::file) place = *real;
  }
  // The folder is opened once and the archive reached from it by name, so
  // its removal on a failure is of the name the export made.
  auto folder = files.open_folder(place.has_parent_path() ? place.parent_path() : ".");
  if (!folder) return std::unexpected(export_::io_message(folder.error()));
  const std::string name = place.filename().string();
  // A file is only ever made where there is none. A file there is what the
  // user agreed to replace, so it goes first; anything else (a folder, a
  // device, a FIFO, a link to none of these) stays, and the export is
  // refused.
  if (auto there = (*folder)->stat(name); there) {
    if (there->kind == files::Kind::folder) {
      return std::unexpected(export_::io_message(files::os_error(EISDIR)));
    }
    if (there->kind != files::Kind::file) {
      return std::unexpected(
          export_::io_message(files::IoError{EINVAL, "the chosen place is not a file"}));
    }
    if (auto removed = (*folder)->remove(name); !removed) {
      return std::unexpected(export_::io_message(removed.error()));
    }
  }
  auto created = (*folder)->create(name, 0644);
  if (!created) return std::unexpected(export_::io_message(created.error()));
  auto made = (*created)->stat();
  if (!made) return std::unexpected(export_::io_message(made.error()));
  const files::FileId id = made->id;

  auto outcome = write_archive(app, state, std::move(request),
                               std::make_unique<export_::FileSink>(std::move(*created)), id);
  if (outcome) {
    // The archive's name lasts a power cut only once its folder is synced.
    if (auto synced = (*folder)->sync(); !synced) {
      outcome = std::unexpected(export_::io_message(synced.error()));
    }
  }
  if (!outcome) {
    remove_made(**folder, name, id);
    return std::unexpected(std::move(outcome.error()));
  }
  return std::optional<export_::ExportOutcome>(std::move(*outcome));
}

std::expected<void, std::string> export_fd(const framework::App&, ExportState&, ExportRequest,
                                           std::int32_t) {
  return std::unexpected(std::string(ONLY_ANDROID));
}

void export_cancel(ExportState& state) { state.cancel.exchange(true, std::memory_order_seq_cst); }

}  // namespace quarl::export_commands
