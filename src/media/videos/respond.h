#pragma once
// The vid scheme: a kept film (or its poster, kept as a film-folder file),
// answered in byte ranges so the page's player can seek.

#include "framework/app.h"
#include "framework/scheme.h"

namespace quarl::videos {

// 200, 206, 416 or 500 for a film that was found and opened; 404 with the
// fixed ranged headers and the name's content type otherwise. The films
// folder is resolved until that succeeds once, then kept for the
// application.
framework::SchemeResponse respond(const framework::App& app,
                                  const framework::SchemeRequest& request);

}  // namespace quarl::videos
