#pragma once
// The library_root command: where the open library lives, for the page.

#include <expected>
#include <string>

#include "library/commands/notes_store.h"
#include "framework/app.h"
#include "library/location/location_answers.h"

namespace quarl::library {

std::expected<library::RootInfo, std::string> library_root(const framework::App& app,
                                                           NotesStore& store);

}  // namespace quarl::library
