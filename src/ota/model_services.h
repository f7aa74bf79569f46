#pragma once
// What the update code offers the model downloads: the model mirrors a
// verified manifest named. The assembly hands them over as the models'
// ManifestMirrors reader.

#include "files/files.h"
#include "ota/services.h"

namespace quarl::framework {
class App;
}

namespace quarl::ota {

// The remembered services block of "sources.json" in the ota folder; an
// empty one when the folder cannot be resolved or made, or the file is
// missing or damaged. Takes no lock: the file is only ever replaced whole.
// Never fails.
Services services(const framework::App& app, files::Files& files = files::system());

}  // namespace quarl::ota
