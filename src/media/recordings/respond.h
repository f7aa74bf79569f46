#pragma once
// The rec scheme: a note's kept recording, "<id>.wav", answered in byte
// ranges so the page's player can seek.

#include "framework/app.h"
#include "framework/scheme.h"

namespace quarl::recordings {

// 200, 206 or 500 for a recording that was found and opened; 404 with the
// fixed ranged headers and "audio/wav" otherwise.
framework::SchemeResponse respond(const framework::App& app,
                                  const framework::SchemeRequest& request);

}  // namespace quarl::recordings
