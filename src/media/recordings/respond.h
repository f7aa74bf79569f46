#pragma once
// The rec scheme: a note's kept recording, "<id>.wav", answered in byte
// ranges so the page's player can seek.

#include "files/files.h"
#include "framework/scheme.h"
#include "process/paths.h"

namespace quarl::recordings {

// 200, 206 or 500 for a recording that was found and opened; 404 with the
// fixed ranged headers and "audio/wav" otherwise. `recordings` is the
// recordings folder as resolved; the file is read through `files`.
framework::SchemeResponse respond(const paths::Resolved& recordings, files::Files& files,
                                  const framework::SchemeRequest& request);

}  // namespace quarl::recordings
