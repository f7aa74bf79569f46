#pragma once
// Where updates are looked for. A list of source base addresses is compiled
// in (data/ota-sources.txt); the list published in a verified manifest is
// remembered in "sources.json" of the ota folder and tried first from then
// on. An older manifest never rolls the remembered list back. The setting
// QUARL_OTA_SOURCES (one address a line) stands in for the compiled list:
// it changes where updates are looked for, never whom they are trusted
// from.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "files/files.h"
#include "ota/manifest.h"
#include "ota/state_files.h"

namespace quarl::ota::sources {

// The lines of a list, each cut at its first "#" and trimmed of white space
// at both ends, empty ones dropped. A line ends at LF, a CR before it
// included.
std::vector<std::string> parse_source_lines(std::string_view text);

// The text of the compiled-in list: QUARL_OTA_SOURCES when it is set and
// not empty, else the list built into the program.
std::string compiled_list(const base::Environment& env);

// The bases to try, in order: the remembered sources, then the lines of
// `list`; an address that is no valid source, or one already taken, is
// skipped.
std::vector<std::string> sources_to_try(const Known& known, std::string_view list);

// Remembers a manifest whose signature has verified: its sources, services
// and build go into "sources.json" (pretty) unless it names no source, a
// valid remembered build is higher than its own (one that is no build id
// counts as 0), or sources and services are what is remembered already
// (the remembered build then stays). Under files_lock(); failures are
// ignored.
void remember_sources(const std::filesystem::path& ota_folder, const Manifest& manifest,
                      files::Files& files);

}  // namespace quarl::ota::sources
