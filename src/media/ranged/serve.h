#pragma once
// A film's or a recording's answer once its handler has found and opened
// the file: 200 whole, 206 a range, 416 (films only) or 500 when the file
// cannot be read as far as its size said. Built on the calling thread; the
// file is read here and nowhere else.

#include <string_view>

#include "framework/scheme.h"
#include "files/files.h"

namespace quarl::ranged {

// A film is never sent whole past FILM_WHOLE_LIMIT, nor in a range longer
// than FILM_SPAN.
framework::SchemeResponse film_answer(const framework::SchemeRequest& request, files::Input& film,
                                      std::string_view content_type);

// A recording's closed range and its whole file have no limit; an open
// range is cut at RECORDING_OPEN_SPAN. Content type "audio/wav".
framework::SchemeResponse recording_answer(const framework::SchemeRequest& request,
                                           files::Input& recording);

}  // namespace quarl::ranged
