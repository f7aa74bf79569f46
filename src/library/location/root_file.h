#pragma once
// Keeping the library's location: "library-root.json" in the
// application-data folder holds the chosen Root; no file means the app's own
// folder. Reading never fails, so a damaged file can never keep the app from
// starting: it only sends the library back to the app's own folder, and is
// left in place so the person's choice can still be recovered by hand.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "files/files.h"
#include "library/location/root.h"

namespace quarl::library::root {

inline constexpr std::string_view FILE_NAME = "library-root.json";

// The saved root of the application-data folder `data_dir`. A file whose
// metadata cannot be read (most often: none) is App, silently; one that
// cannot be read or does not parse is App with a line on standard error.
Root load(const std::filesystem::path& data_dir, files::Files& files);

// Writes `root` pretty over the file, whole, creating `data_dir` first; App
// removes the file instead (one already gone is fine). A folder path that is
// not UTF-8 cannot be written: "path contains invalid UTF-8 characters", and
// nothing is written. Other failures are the system's.
std::expected<void, std::string> save(const Root& root, const std::filesystem::path& data_dir,
                                      files::Files& files);

}  // namespace quarl::library::root
