#pragma once
// The library_root command: where the open library lives, for the page.

#include <expected>
#include <string>

#include "files/files.h"
#include "library/store/notes_store.h"
#include "library/location/location_answers.h"
#include "process/paths.h"

namespace quarl::library {

// `data`: the application-data folder, where the kept choice is read
// through `files`.
std::expected<library::RootInfo, std::string> library_root(const paths::Resolved& data,
                                                           files::Files& files, NotesStore& store);

}  // namespace quarl::library
