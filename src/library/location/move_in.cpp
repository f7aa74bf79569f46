#include "library/location/move_in.h"

#include "base/diag.h"
#include "files/ops.h"
#include "files/json_file.h"
#include "json/json.h"
#include "library/markdown/dates.h"
#include "library/markdown/frontmatter.h"
#include "library/markdown/names.h"
#include "library/store/saving.h"
#include "library/store/sidecar.h"
#include "base/unicode.h"

namespace quarl::library {
namespace fs = std::filesystem;

namespace {

// Nothing the person would miss: no words, no pin, no archive, no
// recording and no formatted version.
bool holds_nothing(const Note& note) {
  return !note.archived_at && unicode::trim(note.body).empty() && !note.starred &&
         !note.recording_ms && !note.formatted;
}

// Writes one old note into the inbox and indexes it. The sidecar goes
// first: a move stopped between the two then leaves no file without its
// recording, which the next run (finding the note by its file) would never
// write.
LibraryResult<void> write_one(Library& library, const Note& note) {
  FrontBlock block;
  note_front(block, note);
  const std::string path =
      Library::free_path(library.vault(), INBOX, names::safe_stem(title_of(note.body)));
  if (auto side = write_sidecar(library.vault(), note.id, Sidecar::from_note(note)); !side) {
    return std::unexpected(LibraryError(std::move(side.error())));
  }
  if (auto written = library.vault().write(path, FrontBlock::render(block, note.body)); !written) {
    return std::unexpected(LibraryError(std::move(written.error())));
  }
  auto entry = library.vault().keep_modified(path, note.updated_at);
  if (!entry) return std::unexpected(LibraryError(std::move(entry.error())));
  return index_file(library, *entry);
}

}  // namespace

namespace move_in {

Manifest read_manifest(const Vault& vault) {
  return files::read_json_or(vault.files(), vault.meta_dir() / "library.json",
                             Manifest{.version = 0});
}

LibraryResult<void> record_move(Library& library, std::string_view file_name, std::uint64_t count) {
  Manifest record = read_manifest(library.vault());
  if (record.version == 0) {
    record.version = 1;
    record.created = dates::date_text(library.now());
  }
  record.moved_from = std::string(file_name);
  record.moved_notes = count;
  if (auto written =
          files::write_whole(library.vault().files(), library.vault().meta_dir() / "library.json",
                             json::to_pretty(record));
      !written) {
    return std::unexpected(LibraryError(std::move(written.error())));
  }
  return {};
}

LibraryResult<std::uint64_t> move_notes(Library& library, sqlite::Connection& old) {
  auto listed = old_store::list_notes(old);
  if (!listed) return std::unexpected(LibraryError::old_store(listed.error().text()));
  std::uint64_t count = 0;
  for (const Note& entry : *listed) {
    auto row = library.find_row(entry.id);
    if (!row) return std::unexpected(std::move(row.error()));
    if (*row) {  // moved by an earlier run, or the library had it already
      ++count;
      continue;
    }
    auto whole =
        old_store::get_note(old, entry.id);  // the listing leaves out segments and formatted
    if (!whole) return std::unexpected(LibraryError::old_store(whole.error().text()));
    if (!*whole || holds_nothing(**whole)) continue;
    if (auto written = write_one(library, **whole); !written)
      return std::unexpected(std::move(written.error()));
    ++count;
  }
  return count;
}

}  // namespace move_in

std::expected<Library, std::string> open_and_move_in(const fs::path& root, const fs::path& data_dir,
                                                     files::Files& files, files::FolderLocks& locks,
                                                     clock::Clock& clock,
                                                     const IndexProgress& progress) {
  auto library = Library::open(root, files, locks, clock::borrowed(clock), progress);
  if (!library) return std::unexpected(library.error().text());

  const fs::path old_path = data_dir / move_in::OLD_DATABASE;
  if (!files::exists(files, old_path)) return std::move(*library);
  if (move_in::read_manifest(library->vault()).moved_from) return std::move(*library);

  auto opened = old_store::open(old_path);
  if (!opened) return std::unexpected(opened.error().text());  // the library closes as it goes
  std::optional<sqlite::Connection> old(std::move(*opened));
  auto moved = move_in::move_notes(*library, *old);
  old.reset();  // closed before its files are renamed
  if (!moved) {
    diag("the move into the library stopped, and will finish next launch: " + moved.error().text());
    return std::move(*library);
  }
  if (auto recorded = move_in::record_move(*library, move_in::OLD_DATABASE, *moved); !recorded) {
    return std::unexpected(recorded.error().text());
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const fs::path file = data_dir / (std::string(move_in::OLD_DATABASE) + suffix);
    if (!files::exists(files, file)) continue;
    // A file left under its old name is harmless: the record says done.
    (void)files::rename_durably(files, file, fs::path(file) += ".moved");
  }
  diag("moved " + std::to_string(*moved) + " notes from " + std::string(move_in::OLD_DATABASE) +
       " into the library");
  return std::move(*library);
}

}  // namespace quarl::library
