#pragma once
// The notes store's opening as the app starts: the data folder made and
// held for this process, the library opened where the kept choice says,
// and the store registered with the app.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/product.h"
#include "clock/clock.h"
#include "files/files.h"
#include "files/folder_lock.h"
#include "framework/app.h"
#include "library/store/library.h"
#include "library/store/notes_store.h"

namespace quarl::library {

// Opens the library the app starts with, given the application-data folder
// (which exists by then); a failure is one text.
using LibraryOpener = std::function<std::expected<library::Library, std::string>(
    const std::filesystem::path& data_dir)>;

// Raised while the opening builds the library's index (a first start on a
// large library, or one whose index was lost), every INDEX_PROGRESS_EVERY
// notes, so the page can say how far it has come: {"indexed": n, "of": m}.
inline constexpr std::string_view OPENING_EVENT = "quarl://opening";

// Why a start over a data folder another process holds does not open.
inline constexpr std::string_view APP_HELD_ELSEWHERE =
    "Another window of " QUARL_PRODUCT_NAME " has the library open.";

// The setup step's first act: resolves and creates the application-data
// folder (through `files`, as every opening after it), holds it for this
// process through `locks` (another process that holds it fails the start
// with APP_HELD_ELSEWHERE: a second window that could not hand its links to
// the first), removes the stale temporary files a killed write left in it
// and in its ota and jobs folders, opens the library with `open` (when empty: where the kept
// choice says, else the app's own "Library" folder, finishing the one-time
// move of the old notes into it; library::open_at_launch) and registers the
// notes store holding it. The first step that fails answers its text and
// registers nothing; the app then does not start, rather than offer an
// empty list that drops what is typed into it. While the index is built it
// raises OPENING_EVENT (when `open` is empty).
std::expected<void, std::string> open_notes_store(const framework::App& app, files::Files& files,
                                                  files::FolderLocks& locks, clock::Clock& clock,
                                                  const LibraryOpener& open = {});

}  // namespace quarl::library
