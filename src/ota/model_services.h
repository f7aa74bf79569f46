#pragma once
// What the update code offers the model downloads: the model mirrors a
// verified manifest named. The assembly hands them over as the models'
// ManifestMirrors reader.

#include "files/files.h"
#include "ota/services.h"
#include "process/paths.h"

namespace quarl::ota {

// The remembered services block of "sources.json" in `ota_folder`; an
// empty one when the folder was not resolved or cannot be made, or the file
// is missing or damaged. Takes no lock: the file is only ever replaced
// whole. Never fails.
Services services(const paths::Resolved& ota_folder, files::Files& files);

}  // namespace quarl::ota
