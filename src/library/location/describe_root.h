#pragma once
// Where the library is now, as the page shows it: the saved root, whether
// the open library is that root or the app's own folder standing in for it,
// how many notes it holds, and where the app's own folder is.

#include <filesystem>

#include "files/files.h"
#include "library/store/library.h"
#include "library/location/location_answers.h"
#include "library/location/root.h"

namespace quarl::library {

// The description of `saved` with `open` the library now open. A chosen
// root is reachable exactly when the open library is not the app's own; a
// failed count gives 0.
RootInfo root_info(const Root& saved, Library& open, const std::filesystem::path& data_dir);

// root_info of the saved root of `data_dir`, read through `files`. The
// caller holds the notes store's lock around it, since it reads the open
// library.
RootInfo describe_root(const std::filesystem::path& data_dir, Library& open, files::Files& files);

}  // namespace quarl::library
